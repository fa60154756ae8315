// vtserverctl: the operator's client of the server's control socket. One
// request per run; readable text by default, the server's JSON with --json.
// Options go before or after the command. Exit status: 0 done, 1 the server
// refused the request (no such session, for one), 2 no answer or bad usage,
// 4 the server does not let this user in. `check` and `status` say how the
// server is: 0 serving, 1 degraded, 3 down, 4 not allowed (see
// server_health.h); `check --json` says it as JSON.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/control_socket_path.h"
#include "platform/instance_lock.h"
#include "platform/settings_store.h"
#include "tools/command_line.h"
#include "tools/vtserverctl/answer_text.h"
#include "tools/vtserverctl/check_report.h"
#include "tools/vtserverctl/control_client.h"
#include "tools/vtserverctl/server_health.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitFailed = 2;

// --socket, else VTSERVER_CONTROL, else the settings file's ControlSocket,
// else the instance's default: the same path the server listens on. Of the
// defaults (the user's own server, then the system's), the first that exists.
std::string SocketPath(const std::string& option, const std::string& instance) {
  if (!option.empty()) return option;
  const std::vector<std::string> candidates = vt::ControlSocketCandidates(
      vt::SettingsStore(vt::SettingsStore::DefaultPath(), [](const std::string&) {}), instance);
  for (const std::string& path : candidates) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return path;
  }
  return candidates.back();
}

// A session id: decimal digits only, so "-1" is not taken as 2^64-1.
std::string CheckSessionId(const std::string& text) {
  if (text.empty() || text.size() > 19 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return "a session id is a number from 0 to 9999999999999999999 (see sessions)";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_option;
  bool json_output = false;
  double timeout_seconds = 5;
  std::string session_id_text;
  std::string instance;

  CLI::App app{"vtserverctl: status, sessions and levers of a running VTServer"};
  // Options anywhere on the line (`vtserverctl status --json`): what a
  // command does not know goes to the main options. Set before the
  // commands are added, which take it over.
  app.fallthrough();
  app.add_option("--socket", socket_option,
                 "control socket (default: $VTSERVER_CONTROL, else ControlSocket in the "
                 "settings file, else /run/vtserver/control)")
      ->type_name("PATH");
  app.add_option("--instance", instance,
                 "the server of this instance name (vtserverd --instance NAME)")
      ->type_name("NAME")
      ->check([](const std::string& name) { return vt::InstanceLock::CheckInstanceName(name); });
  app.add_flag("--json", json_output, "print the server's answer as JSON");
  app.add_option("--timeout", timeout_seconds, "seconds to wait for the answer (default 5)")
      ->check(CLI::PositiveNumber);
  app.set_version_flag("--version", "vtserverctl " VT_VERSION);
  // At most one; none is a usage error of our own, so that a mistyped
  // command is named rather than reported as a missing one.
  app.require_subcommand(0, 1);
  auto* status = app.add_subcommand(
      "status",
      "running, listening or why not, port, address, host name, version, uptime, the "
      "key on each path, the counters");
  auto* sessions = app.add_subcommand(
      "sessions", "every session: id, row, address, name, last command, status, since, idle");
  auto* disconnect =
      app.add_subcommand("disconnect", "close one session by its id, as the idle sweep closes it");
  disconnect->add_option("ID", session_id_text, "the session's id (see sessions)")
      ->required()
      ->check(CheckSessionId);
  auto* restart = app.add_subcommand(
      "restart", "close every session and listen again on the port and addresses read anew");
  auto* reload = app.add_subcommand(
      "reload",
      "read the settings again and apply them; open sessions stay (as SIGHUP); returns once "
      "applied");
  auto* check = app.add_subcommand(
      "check",
      "one line: serving (exit 0), degraded: a path to the key does not answer or the server "
      "names a fault (1), down: not listening or no server (3), not allowed: the server does "
      "not let this user in (4)");
  auto* metrics =
      app.add_subcommand("metrics", "the counters and gauges in the Prometheus text format");
  if (std::optional<int> done = vt::cli::Parse(app, argc, argv, "vtserverctl")) return *done;
  if (app.get_subcommands().empty()) {
    return vt::cli::UsageError(
        "vtserverctl",
        "a command is needed: status, sessions, disconnect, restart, reload, check, metrics");
  }

  const uint64_t session_id = session_id_text.empty() ? 0 : std::stoull(session_id_text);
  const bool health = status->parsed() || check->parsed();
  nlohmann::ordered_json request;
  if (health) request = {{"command", "status"}};
  if (sessions->parsed()) request = {{"command", "sessions"}};
  if (disconnect->parsed()) request = {{"command", "disconnect"}, {"id", session_id}};
  if (restart->parsed()) request = {{"command", "restart"}};
  if (reload->parsed()) request = {{"command", "reload"}};
  if (metrics->parsed()) request = {{"command", "metrics"}};

  // check's one line (or JSON) and its exit status.
  const auto check_says = [&](const vt::ctl::HealthReport& report) {
    if (json_output) {
      std::cout << vt::ctl::CheckJson(report).dump(2) << "\n";
    } else {
      std::cout << report.line << "\n";
    }
    return static_cast<int>(report.health);
  };
  // A user the server does not let in: not "down", and the line says what to ask for.
  const auto not_allowed = [&](const std::string& why) {
    const vt::ctl::HealthReport report = vt::ctl::NotAllowedReport(why);
    if (check->parsed()) return check_says(report);
    std::cerr << "vtserverctl: " << report.line << "\n";
    return static_cast<int>(vt::ctl::Health::kNotAllowed);
  };

  std::string error;
  bool refused = false;
  const auto timeout = std::chrono::milliseconds(static_cast<int64_t>(timeout_seconds * 1000));
  std::optional<nlohmann::ordered_json> answer =
      vt::ctl::Exchange(SocketPath(socket_option, instance), request, timeout, &error, &refused);
  if (!answer) {
    if (refused) return not_allowed(error);
    if (check->parsed()) return check_says({vt::ctl::Health::kDown, "down: " + error});
    std::cerr << "vtserverctl: " << error << "\n";
    return health ? static_cast<int>(vt::ctl::Health::kDown) : kExitFailed;
  }
  if (json_output && !check->parsed()) std::cout << answer->dump(2) << "\n";
  if (vt::ctl::IsRefusal(*answer)) return not_allowed(answer->value("error", std::string()));
  if (!answer->value("ok", false)) {
    std::cerr << "vtserverctl: " << answer->value("error", std::string("refused")) << "\n";
    return kExitRefused;
  }
  if (health) {
    const vt::ctl::HealthReport report = vt::ctl::JudgeHealth(*answer);
    if (check->parsed()) return check_says(report);
    if (!json_output) std::cout << vt::ctl::StatusText(*answer);
    return static_cast<int>(report.health);
  }
  if (json_output) return kExitOk;
  if (sessions->parsed()) std::cout << vt::ctl::SessionsTable(*answer);
  if (disconnect->parsed()) {
    const nlohmann::ordered_json& closed = (*answer)["closed"];
    std::cout << "closed session " << closed.value("id", session_id) << " ("
              << closed.value("address", std::string()) << " \""
              << closed.value("name", std::string()) << "\")\n";
  }
  if (restart->parsed()) std::cout << "restarted\n";
  if (reload->parsed())
    std::cout << "reloaded: " << answer->value("reloaded", std::string()) << "\n";
  if (metrics->parsed()) std::cout << answer->value("metrics", std::string());
  return kExitOk;
}
