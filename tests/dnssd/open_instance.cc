// vtc_open_instance as a program of the library's users calls it: opens
// any server announcing INSTANCE (TLS with CA_FILE and NAME when given),
// logs in with the emulated key's demonstration credentials and asks the
// serial number. Prints the server and the serial; the exit status is the
// first failure's number.
//
//   open_instance INSTANCE WAIT_MS [CA_FILE NAME]
#include <vtclient/vtclient.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: open_instance INSTANCE WAIT_MS [CA_FILE NAME]\n");
    return 100;
  }
  vtc_config* config = vtc_config_new();
  if (argc == 5) vtc_config_set_tls(config, argv[3], nullptr, nullptr, argv[4]);
  vtc_config_set_reconnect(config, 0);
  vtc_session* session = nullptr;
  int error = vtc_open_instance(config, argv[1], std::atoi(argv[2]), &session);
  vtc_config_free(config);
  if (error != VTC_OK) {
    std::printf("%s: %s\n", vtc_strerror(error), vtc_last_error(session));
    vtc_close(session);
    return error;
  }
  vtc_reply reply;
  error = vtc_login(session, VTC_COMMAND_SET, "browser", reinterpret_cast<const uint8_t*>("DEMO"),
                    4, 1234, &reply);
  if (error == VTC_OK) error = vtc_serial(session, VTC_COMMAND_SET, &reply);
  if (error != VTC_OK) {
    std::printf("%s: %s\n", vtc_strerror(error), vtc_last_error(session));
  } else {
    std::printf("server %s serial", vtc_server(session));
    for (int i = 0; i < 8; ++i) printf(" %02x", reply.frame[VTC_DATA_OFFSET + i]);
    std::printf("\n");
  }
  vtc_close(session);
  return error;
}
