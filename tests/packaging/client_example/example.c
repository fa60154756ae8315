/* An out-of-tree program on the installed libvtclient: the servers of its
 * command line in order, a login, a WRITE read back, the serial number. The
 * access code comes from VTCLIENT_CODE, the identifier from VTCLIENT_ID. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vtclient/vtclient.h>

static void hex(const char* what, const vtc_reply* reply) {
  printf("%s ", what);
  for (uint32_t i = VTC_DATA_OFFSET; i < reply->length; ++i) printf("%02x", reply->frame[i]);
  printf("\n");
}

int main(int argc, char** argv) {
  const char* code = getenv("VTCLIENT_CODE");
  const char* id = getenv("VTCLIENT_ID");
  if (code == NULL || id == NULL || argc < 2) return 2;
  vtc_config* config = vtc_config_new();
  for (int i = 1; i < argc; ++i) vtc_config_add_server(config, argv[i]);
  vtc_session* session = NULL;
  int error = vtc_open(config, &session);
  vtc_config_free(config);
  vtc_reply reply;
  const uint8_t data[4] = {0xc0, 0xff, 0xee, 0x42};
  printf("libvtclient %s, connected to %s\n", vtc_version(), vtc_server(session));
  if (error == VTC_OK)
    error = vtc_login(session, VTC_COMMAND_SET, "example-c", (const uint8_t*)id, strlen(id),
                      (uint16_t)atoi(code), &reply);
  if (error == VTC_OK) error = vtc_write(session, VTC_COMMAND_SET, 64, data, sizeof(data), &reply);
  if (error == VTC_OK) error = vtc_read(session, VTC_COMMAND_SET, 64, 4, &reply);
  if (error == VTC_OK) hex("read", &reply);
  if (error == VTC_OK) error = vtc_serial(session, VTC_COMMAND_SET, &reply);
  if (error == VTC_OK) hex("serial", &reply);
  if (error == VTC_OK) error = vtc_logout(session, VTC_COMMAND_SET, &reply);
  if (error != VTC_OK) fprintf(stderr, "example: %s: %s\n", vtc_strerror(error), vtc_last_error(session));
  vtc_close(session);
  return error == VTC_OK ? 0 : 1;
}
