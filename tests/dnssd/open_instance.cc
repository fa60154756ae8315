// vtc_open_instance as a program of the library's users calls it, in C or
// (--cxx) through the C++ header's vtc::Session::open_instance: opens any
// server announcing INSTANCE (TLS with CA_FILE and NAME when given), logs in
// with the emulated key's demonstration credentials and asks the serial
// number. Prints the server and the serial; the exit status is the first
// failure's number.
//
//   open_instance [--cxx] INSTANCE WAIT_MS [CA_FILE NAME]
#include <vtclient/vtclient.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vtclient/vtclient.hpp>

namespace {

void PrintOpened(const char* server, const uint8_t* serial) {
  std::printf("server %s serial", server);
  for (int i = 0; i < 8; ++i) std::printf(" %02x", serial[i]);
  std::printf("\n");
}

int OpenInC(const char* instance, int wait_ms, const char* ca_file, const char* name) {
  vtc_config* config = vtc_config_new();
  if (ca_file != nullptr) vtc_config_set_tls(config, ca_file, nullptr, nullptr, name);
  vtc_config_set_reconnect(config, 0);
  vtc_session* session = nullptr;
  int error = vtc_open_instance(config, instance, wait_ms, &session);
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
    PrintOpened(vtc_server(session), reply.frame + VTC_DATA_OFFSET);
  }
  vtc_close(session);
  return error;
}

int OpenInCxx(const char* instance, int wait_ms, const char* ca_file, const char* name) {
  try {
    vtc::Config config;
    if (ca_file != nullptr) config.tls(ca_file, "", "", name);
    config.reconnect_ms(0);
    vtc::Session session = vtc::Session::open_instance(config, instance, wait_ms);
    session.login("browser", "DEMO", 1234);
    const std::vector<uint8_t> serial = session.serial();
    if (serial.size() < 8) return VTC_E_BAD_ANSWER;
    PrintOpened(session.server().c_str(), serial.data());
    return VTC_OK;
  } catch (const vtc::Error& e) {
    std::printf("%s: %s\n", vtc_strerror(e.code()), e.what());
    return e.code();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool cxx = argc > 1 && std::strcmp(argv[1], "--cxx") == 0;
  if (cxx) {
    --argc;
    ++argv;
  }
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: open_instance [--cxx] INSTANCE WAIT_MS [CA_FILE NAME]\n");
    return 100;
  }
  const char* ca_file = argc == 5 ? argv[3] : nullptr;
  const char* name = argc == 5 ? argv[4] : nullptr;
  return (cxx ? OpenInCxx : OpenInC)(argv[1], std::atoi(argv[2]), ca_file, name);
}
