// vtkeyd: the emulated key as a program. Serves DIR/VTWINNT and
// DIR/{GUID}/key0 until SIGINT or SIGTERM, then removes them and exits 0.
// Prints "ready" on stdout once both endpoints accept connections, so a
// script or a test can wait for that line instead of polling.
//
// The access code comes from VTKEY_CODE or --code-file, so that it need not
// show in a process list; --code still works, with a warning. Neither the code
// nor the identifier is ever printed. Log lines go to stderr with their
// priority, as vtserverd's do (platform/log.h).
//
// --group and --mode let one group reach the key (a service user of the
// server, for one): see EndpointAccess in emulator/key_socket_server.h.
#include <grp.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/emulated_key.h"
#include "emulator/key_options.h"
#include "emulator/key_socket_server.h"
#include "platform/device_io_socket.h"
#include "platform/log.h"
#include "platform/log_escape.h"
#include "tools/command_line.h"

namespace {

int Fail(const std::string& message) {
  vt::Log(vt::LogPriority::kError, message);
  return 1;
}

// "0660" or "660"; nothing for anything but 1 to 4 octal digits.
std::optional<uint32_t> ParseOctalMode(const std::string& text) {
  uint32_t mode = 0;
  if (text.empty() || text.size() > 4) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mode, 8);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return mode;
}

// The group's id; false when there is no such group.
bool LookUpGroup(const std::string& name, gid_t* gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  *gid = found->gr_gid;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vt::SetLogProgramName("vtkeyd");
  CLI::App app{"vtkeyd: the emulated hardware key", "vtkeyd"};
  std::string dir = vt::SocketDeviceIo::DefaultDeviceDir();
  vt::KeyOptionTexts texts;
  app.add_option("--dir,--device-dir", dir, "folder of the key's endpoints")->capture_default_str();
  app.add_option("--id", texts.identifier, "access identifier, at most 8 bytes (or set VTKEY_ID)")
      ->envname("VTKEY_ID")
      ->required();
  std::string group_name;
  std::string mode_text = "0600";
  auto* code = app.add_option("--code", texts.code,
                              "access code 0..65535; visible to every user, prefer VTKEY_CODE "
                              "or --code-file");
  app.add_option("--code-file", texts.code_file, "file whose first line is the access code")
      ->type_name("FILE")
      ->excludes(code);
  app.add_option("--group", group_name, "give the endpoints' folders and sockets to this group")
      ->type_name("NAME");
  app.add_option("--mode", mode_text, "the endpoint sockets' mode, octal, at most 0660")
      ->capture_default_str();
  app.add_option("--serial", texts.serial, "serial number, 16 hex digits")->capture_default_str();
  app.add_option("--status", texts.status, "device status value 0..65535")->capture_default_str();
  app.add_option("--memory", texts.memory_file, "file that keeps the key's memory across restarts");
  int latency_ms = 0;
  app.add_option("--latency", latency_ms,
                 "hold every answer back this many milliseconds, as a slow key takes per "
                 "transaction")
      ->type_name("MS")
      ->check(CLI::Range(0, 60000));
  app.set_version_flag("--version", std::string("vtkeyd ") + VT_VERSION);
  // Stray words are collected rather than left to the parser's error, which
  // would print them: a code typed without --code must not reach the screen.
  app.allow_extras();
  if (std::optional<int> exit_status = vt::cli::Parse(app, argc, argv, "vtkeyd")) {
    return *exit_status;
  }
  if (!texts.code.empty()) vt::Log(vt::LogPriority::kWarning, vt::kCodeOnCommandLineWarning);

  vt::EndpointAccess access;
  if (!group_name.empty()) {
    gid_t gid = 0;
    if (!LookUpGroup(group_name, &gid))
      return Fail("no such group: " + vt::EscapeForLog(group_name));
    access.group = gid;
  }
  const std::optional<uint32_t> mode = ParseOctalMode(mode_text);
  if (!mode || (*mode & ~vt::EndpointAccess::kWidestMode) != 0) {
    return vt::cli::UsageError("vtkeyd",
                               "--mode must be an octal mode within 0660, such as 0600 or 0660");
  }
  access.mode = static_cast<mode_t>(*mode);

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
  key->SetAnswerDelay(std::chrono::milliseconds(latency_ms));
  vt::KeySocketServer server(key, dir, access);
  if (!server.Start(&error)) return Fail(error);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  server.Stop();
  return 0;
}
