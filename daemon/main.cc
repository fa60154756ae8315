// vtserverd: the session server without a window. The options and the
// wiring of the key and the command families live here, in one place.
#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/check_config.h"
#include "daemon/daemon.h"
#include "daemon/log_host.h"
#include "emulator/embedded_key_io.h"
#include "emulator/emulated_key.h"
#include "emulator/key_options.h"
#include "operator/http_address.h"
#include "operator/server_event_text.h"
#include "platform/control_socket_path.h"
#include "platform/device_io_socket.h"
#include "platform/instance_lock.h"
#include "platform/settings_catalogue.h"
#include "platform/settings_store.h"
#include "tools/command_line.h"

namespace {

struct KeyChoice {
  bool emulate = false;
  std::string device_dir;
  vt::KeyOptionTexts texts;
  int latency_ms = 0;
};

// The key in process (--emulate-key) or the device folder's endpoints;
// *where says which, for the log.
std::unique_ptr<vt::DeviceIo> OpenKey(const KeyChoice& choice, std::string* where,
                                      std::string* error) {
  if (!choice.emulate) {
    const std::string dir =
        choice.device_dir.empty() ? vt::SocketDeviceIo::DefaultDeviceDir() : choice.device_dir;
    *where = "device folder " + vt::EscapeForLog(dir);
    return std::make_unique<vt::SocketDeviceIo>(
        dir, vt::SocketDeviceIo::kDefaultAnswerTimeout,
        [](const std::string& text) { vt::Log(vt::LogPriority::kWarning, text); });
  }
  vt::KeyOptionTexts texts = choice.texts;
  const bool demo = texts.identifier.empty() && texts.code.empty();
  if (demo) {
    texts.identifier = vt::kDemoIdentifier;
    texts.code = std::to_string(vt::kDemoAccessCode);
  }
  const std::optional<vt::KeySettings> settings = vt::MakeKeySettings(texts, error);
  if (!settings) return nullptr;
  std::shared_ptr<vt::EmulatedKey> key = vt::EmulatedKey::Create(*settings, error);
  if (!key) return nullptr;
  key->SetAnswerDelay(std::chrono::milliseconds(choice.latency_ms));
  *where = demo ? "emulated in process with the demonstration credentials (see README.md); "
                  "log in with: vtclient --port PORT login NAME ID, the access code from "
                  "VTCLIENT_CODE or --code-file"
                : "emulated in process";
  return std::make_unique<vt::EmbeddedKeyIo>(std::move(key));
}

// The control socket: --control when given (empty: none), else the
// ControlSocket setting when it is usable, else the instance's default.
std::string ControlPath(const CLI::Option* option, const std::string& value,
                        const vt::SettingsStore& settings, const std::string& instance) {
  return option->count() > 0 ? value : vt::ControlSocketPath(settings, instance);
}

// The option's value in place of the setting's, said once in the log when
// the setting is given and differs.
void OverrideSetting(const CLI::Option* option, const std::string& value, std::string_view setting,
                     std::string* used, std::vector<std::string>* overrides) {
  if (option->count() == 0) return;
  if (!used->empty() && *used != value) {
    overrides->push_back(option->get_name() + " " + value + " overrides " + std::string(setting) +
                         "=" + *used + " in the settings");
  }
  *used = value;
}

}  // namespace

int main(int argc, char** argv) {
  vt::DaemonConfig config;
  std::string settings_path;
  KeyChoice key;

  vt::SetLogProgramName("vtserverd");
  CLI::App app{"vtserverd: the VTServer session server without a window", "vtserverd"};
  app.add_option("--settings", settings_path,
                 "settings file (default: $VTSERVER_SETTINGS or /etc/vtserver/vtserver.conf)")
      ->type_name("FILE");
  app.add_flag("--verbose", config.verbose, "also log every request's command and status");
  std::string log_level;
  app.add_option("--log-level", log_level,
                 "the least urgent lines logged: error, warning, notice, info or debug (default)")
      ->type_name("LEVEL")
      ->check([](const std::string& word) {
        return vt::ParseLogLevel(word) ? std::string()
                                       : "a log level is error, warning, notice, info or debug";
      });
  app.add_option("--device-dir", key.device_dir,
                 "folder of the key's endpoints (default: $VTSERVER_DEVICE_DIR or /run/vtkey)")
      ->type_name("DIR");
  auto* emulate = app.add_flag("--emulate-key", key.emulate,
                               "serve an emulated key in process instead of the device folder");
  app.add_option("--id", key.texts.identifier, "emulated key: access identifier, at most 8 bytes")
      ->needs(emulate);
  auto* code = app.add_option("--code", key.texts.code,
                              "emulated key: access code; visible to every user, prefer "
                              "VTKEY_CODE or --code-file")
                   ->needs(emulate);
  app.add_option("--code-file", key.texts.code_file,
                 "emulated key: file whose first line is the access code")
      ->needs(emulate)
      ->excludes(code)
      ->type_name("FILE");
  app.add_option("--serial", key.texts.serial, "emulated key: serial number, 16 hex digits")
      ->needs(emulate);
  app.add_option("--status", key.texts.status, "emulated key: device status value 0..65535")
      ->needs(emulate);
  app.add_option("--memory", key.texts.memory_file,
                 "emulated key: file that keeps its memory across restarts")
      ->needs(emulate)
      ->type_name("FILE");
  app.add_option("--latency", key.latency_ms,
                 "emulated key: hold every answer back this many milliseconds, as a slow key "
                 "takes per transaction")
      ->needs(emulate)
      ->type_name("MS")
      ->check(CLI::Range(0, 60000));
  std::string instance;
  app.add_option("--instance", instance,
                 "name of this server among several on one machine (one per key); servers of "
                 "different names do not exclude each other")
      ->type_name("NAME")
      ->check([](const std::string& name) { return vt::InstanceLock::CheckInstanceName(name); });
  std::string control_value;
  auto* control = app.add_option("--control", control_value,
                                 "control socket for vtserverctl (default: ControlSocket in the "
                                 "settings, else /run/vtserver[/NAME]/control, or "
                                 "$XDG_RUNTIME_DIR/vtserver[/NAME]/control when not root; "
                                 "empty: none)")
                      ->type_name("PATH");
  std::string http_value;
  auto* http = app.add_option("--http", http_value,
                              "serve the HTTP view (metrics, status, sessions, status page) at "
                              "ADDRESS:PORT, e.g. 127.0.0.1:4956 or [::1]:4956 (default: "
                              "HttpListen in the settings; empty: none)")
                   ->type_name("ADDRESS:PORT");
  bool check_config = false;
  app.add_flag("--check-config", check_config,
               "print what would be used and every problem found; exit 0 when all is well");
  app.set_version_flag("--version", "vtserverd " VT_VERSION);
  // Stray words are collected rather than left to the parser's error, which
  // would print them: a code typed without --code must not reach the screen.
  app.allow_extras();
  if (std::optional<int> exit_status = vt::cli::Parse(app, argc, argv, "vtserverd")) {
    return *exit_status;
  }
  if (!log_level.empty()) vt::SetLogLevel(*vt::ParseLogLevel(log_level));
  const bool code_given = !key.texts.code.empty() || !key.texts.code_file.empty();
  if (key.emulate && key.texts.identifier.empty() && code_given) {
    return vt::cli::UsageError("vtserverd", "--code and --code-file need --id");
  }
  if (!key.texts.code.empty()) vt::Log(vt::LogPriority::kWarning, vt::kCodeOnCommandLineWarning);
  if (!instance.empty()) config.lock_name = vt::InstanceLock::NameFor(instance);
  config.instance = instance;

  config.settings_path = settings_path.empty() ? vt::SettingsStore::DefaultPath() : settings_path;
  // Quiet: the server's own store reports the file's problems, once.
  const vt::SettingsStore settings(config.settings_path, [](const std::string&) {});
  config.control_path = ControlPath(control, control_value, settings, instance);
  config.http_listen = settings.ReadText(vt::setting::kHttpListen.name).value_or("");
  OverrideSetting(http, http_value, vt::setting::kHttpListen.name, &config.http_listen,
                  &config.overrides);
  if (const auto socket = settings.ReadText(vt::setting::kControlSocket.name);
      control->count() > 0 && socket && !socket->empty() && *socket != control_value) {
    config.overrides.push_back("--control " + control_value + " overrides " +
                               std::string(vt::setting::kControlSocket.name) + "=" + *socket +
                               " in the settings");
  }
  std::string where;
  std::string error;
  std::unique_ptr<vt::DeviceIo> io = OpenKey(key, &where, &error);
  if (!io) {
    fmt::print(stderr, "vtserverd: {}\n", error);
    return 2;
  }
  // The emulated key's code is on this machine's command line or in a file,
  // often the demonstration one: unless told otherwise, it does not face
  // the network.
  if (key.emulate) config.default_listen_addresses = {vt::IpAddress::FromIpv4(0x7F000001)};
  if (check_config) {
    const std::string device_dir =
        key.emulate
            ? std::string()
            : (key.device_dir.empty() ? vt::SocketDeviceIo::DefaultDeviceDir() : key.device_dir);
    return vt::CheckConfig(settings, config.control_path, device_dir, where, std::move(io),
                           config.default_listen_addresses);
  }
  vt::Log(vt::LogPriority::kInfo, "key: " + where);
  if (key.emulate) {
    vt::Log(vt::LogPriority::kNotice,
            "emulated key: listening on 127.0.0.1 only (unless ListenAddress says otherwise), so "
            "that it cannot be reached from the network");
  }
  config.key = std::move(io);
  config.key_answers_at_once = key.emulate && key.latency_ms == 0;
  return vt::RunDaemon(std::move(config));
}
