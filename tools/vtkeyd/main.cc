// vtkeyd: the emulated key as a program. Serves DIR/VTWINNT and
// DIR/{GUID}/key0 until SIGINT or SIGTERM, then removes them and exits 0.
// Prints "ready" on stdout once both endpoints accept connections, so a
// script or a test can wait for that line instead of polling.
//
// The access code may come from VTKEY_CODE instead of --code, so that it need
// not show in a process list. Neither the code nor the identifier is ever
// printed.
#include <fmt/core.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "emulator/emulated_key.h"
#include "emulator/key_settings.h"
#include "emulator/key_socket_server.h"
#include "platform/device_io_socket.h"

namespace {

int Fail(const std::string& message) {
  fmt::print(stderr, "vtkeyd: {}\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vtkeyd: the emulated hardware key"};
  std::string dir = vt::SocketDeviceIo::DefaultDeviceDir();
  std::string identifier;
  std::string code_text;
  std::string serial_text = vt::kDemoSerialHex;
  std::string status_text = std::to_string(vt::kDemoStatusValue);
  std::string memory_file;
  app.add_option("--dir,--device-dir", dir, "folder of the key's endpoints")->capture_default_str();
  app.add_option("--id", identifier, "access identifier, at most 8 bytes")->required();
  app.add_option("--code", code_text, "access code 0..65535 (or set VTKEY_CODE)");
  app.add_option("--serial", serial_text, "serial number, 16 hex digits")->capture_default_str();
  app.add_option("--status", status_text, "device status value 0..65535")->capture_default_str();
  app.add_option("--memory", memory_file, "file that keeps the key's memory across restarts");
  app.set_version_flag("--version", std::string("vtkeyd ") + VT_VERSION);
  // Stray words are collected rather than left to the parser's error, which
  // would print them: a code typed without --code must not reach the screen.
  app.allow_extras();
  CLI11_PARSE(app, argc, argv);
  if (!app.remaining().empty()) return Fail("unexpected arguments (not shown); see --help");

  vt::KeySettings settings;
  settings.identifier = identifier;
  if (!vt::IsValidKeyIdentifier(identifier)) {
    return Fail("the access identifier must have at most 8 bytes");
  }
  if (code_text.empty()) {
    const char* from_environment = std::getenv("VTKEY_CODE");
    if (from_environment == nullptr || *from_environment == '\0') {
      return Fail("no access code: give --code or set VTKEY_CODE");
    }
    code_text = from_environment;
  }
  // The messages below never repeat what was given: it may be the secret.
  const std::optional<uint16_t> code = vt::ParseUint16(code_text);
  if (!code) return Fail("the access code must be a number from 0 to 65535");
  settings.access_code = *code;
  const auto serial = vt::ParseSerialHex(serial_text);
  if (!serial) return Fail("the serial number must be 16 hexadecimal digits");
  settings.serial = *serial;
  const std::optional<uint16_t> status = vt::ParseUint16(status_text);
  if (!status) return Fail("the status value must be a number from 0 to 65535");
  settings.status_value = *status;
  settings.memory_file = memory_file;

  // Blocked before the serving thread starts, so that it inherits the mask
  // and the signals reach sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::shared_ptr<vt::EmulatedKey> key = vt::EmulatedKey::Create(settings, &error);
  if (!key) return Fail(error);
  vt::KeySocketServer server(key, dir);
  if (!server.Start(&error)) return Fail(error);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  server.Stop();
  return 0;
}
