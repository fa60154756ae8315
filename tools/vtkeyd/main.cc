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
#include "emulator/key_options.h"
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
  vt::KeyOptionTexts texts;
  app.add_option("--dir,--device-dir", dir, "folder of the key's endpoints")->capture_default_str();
  app.add_option("--id", texts.identifier, "access identifier, at most 8 bytes (or set VTKEY_ID)")
      ->envname("VTKEY_ID")
      ->required();
  app.add_option("--code", texts.code, "access code 0..65535 (or set VTKEY_CODE)");
  app.add_option("--serial", texts.serial, "serial number, 16 hex digits")->capture_default_str();
  app.add_option("--status", texts.status, "device status value 0..65535")->capture_default_str();
  app.add_option("--memory", texts.memory_file, "file that keeps the key's memory across restarts");
  app.set_version_flag("--version", std::string("vtkeyd ") + VT_VERSION);
  // Stray words are collected rather than left to the parser's error, which
  // would print them: a code typed without --code must not reach the screen.
  app.allow_extras();
  CLI11_PARSE(app, argc, argv);
  if (!app.remaining().empty()) return Fail("unexpected arguments (not shown); see --help");

  std::string error;
  const std::optional<vt::KeySettings> settings = vt::MakeKeySettings(texts, &error);
  if (!settings) return Fail(error);

  // Blocked before the serving thread starts, so that it inherits the mask
  // and the signals reach sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::shared_ptr<vt::EmulatedKey> key = vt::EmulatedKey::Create(*settings, &error);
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
