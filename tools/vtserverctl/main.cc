// vtserverctl: the operator's client of the server's control socket. One
// request per run; readable text by default, the server's JSON with --json.
// Exit status: 0 done, 1 the server refused the request (no such session,
// for one), 2 no answer or bad usage.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "platform/control_socket_path.h"
#include "platform/settings_store.h"
#include "tools/command_line.h"
#include "tools/vtserverctl/answer_text.h"
#include "tools/vtserverctl/control_client.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitFailed = 2;

// --socket, else VTSERVER_CONTROL, else the settings file's ControlSocket,
// else the built-in default: the same path the server listens on.
std::string SocketPath(const std::string& option) {
  if (!option.empty()) return option;
  const std::string path = vt::ControlSocketPath(
      vt::SettingsStore(vt::SettingsStore::DefaultPath(), [](const std::string&) {}));
  return path.empty() ? std::string(vt::setting::kControlSocket.default_text) : path;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_option;
  bool json_output = false;
  double timeout_seconds = 5;
  uint64_t session_id = 0;

  CLI::App app{"vtserverctl: status, sessions and levers of a running VTServer"};
  app.add_option("--socket", socket_option,
                 "control socket (default: $VTSERVER_CONTROL, else ControlSocket in the "
                 "settings file, else /run/vtserver/control)")
      ->type_name("PATH");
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
  disconnect->add_option("ID", session_id, "the session's id (see sessions)")->required();
  auto* restart = app.add_subcommand(
      "restart", "close every session and listen again on the port read anew (as SIGHUP)");
  auto* metrics =
      app.add_subcommand("metrics", "the counters and gauges in the Prometheus text format");
  if (std::optional<int> done = vt::cli::Parse(app, argc, argv, "vtserverctl")) return *done;
  if (app.get_subcommands().empty()) {
    return vt::cli::UsageError(
        "vtserverctl", "a command is needed: status, sessions, disconnect, restart, metrics");
  }

  nlohmann::ordered_json request;
  if (status->parsed()) request = {{"command", "status"}};
  if (sessions->parsed()) request = {{"command", "sessions"}};
  if (disconnect->parsed()) request = {{"command", "disconnect"}, {"id", session_id}};
  if (restart->parsed()) request = {{"command", "restart"}};
  if (metrics->parsed()) request = {{"command", "metrics"}};

  std::string error;
  const auto timeout = std::chrono::milliseconds(static_cast<int64_t>(timeout_seconds * 1000));
  std::optional<nlohmann::ordered_json> answer =
      vt::ctl::Exchange(SocketPath(socket_option), request, timeout, &error);
  if (!answer) {
    std::cerr << "vtserverctl: " << error << "\n";
    return kExitFailed;
  }
  if (json_output) std::cout << answer->dump(2) << "\n";
  if (!answer->value("ok", false)) {
    std::cerr << "vtserverctl: " << answer->value("error", std::string("refused")) << "\n";
    return kExitRefused;
  }
  if (json_output) return kExitOk;
  if (status->parsed()) std::cout << vt::ctl::StatusText(*answer);
  if (sessions->parsed()) std::cout << vt::ctl::SessionsTable(*answer);
  if (disconnect->parsed()) {
    const nlohmann::ordered_json& closed = (*answer)["closed"];
    std::cout << "closed session " << closed.value("id", session_id) << " ("
              << closed.value("address", std::string()) << " \""
              << closed.value("name", std::string()) << "\")\n";
  }
  if (restart->parsed()) std::cout << "restarted\n";
  if (metrics->parsed()) std::cout << answer->value("metrics", std::string());
  return kExitOk;
}
