#include "operator/control_service.h"

#include <ctime>

#include "operator/control_channel.h"
#include "platform/log.h"
#include "platform/log_escape.h"
#include "server/server_counters.h"
#include "server/session_server.h"

namespace vt {
namespace {

using json = nlohmann::ordered_json;

std::string UtcText(int64_t seconds) {
  const auto time = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

json CountersSection(const ServerCounters& counters) {
  json closed = json::object();
  for (size_t i = 0; i < kSessionEndNames.size(); ++i) {
    closed[kSessionEndNames[i]] = counters.sessions_closed[i];
  }
  json invalid = json::object();
  for (const auto& [reason, count] : counters.invalid_frames) invalid[reason] = count;
  return {
      {"connections_accepted", counters.connections_accepted},
      {"requests",
       {{"command_set", counters.requests_command_set}, {"legacy", counters.requests_legacy}}},
      {"invalid_frames", invalid},
      {"logins", {{"accepted", counters.logins_accepted}, {"refused", counters.logins_refused}}},
      {"sessions_closed", closed}};
}

json LoginGuardSection(const LoginGuardFigures& figures) {
  return {{"penalised_now", figures.penalised_now},
          {"addresses_tracked", figures.tracked},
          {"refusals", figures.refusals},
          {"penalised_requests", figures.penalised_requests},
          {"penalties_started", figures.penalties},
          {"connections_refused", figures.connections_refused}};
}

}  // namespace

ControlService::ControlService(SessionServer& server, std::string version)
    : server_(server), version_(std::move(version)), started_at_(server.Now()) {}

void ControlService::AddStatusSection(std::string name, Section section) {
  sections_.emplace_back(std::move(name), std::move(section));
}

void ControlService::AddMetrics(Metrics metrics) { metrics_.push_back(std::move(metrics)); }

json ControlService::Handle(const json& request, const ControlPeer& peer) {
  const json& command = request.at("command");
  if (!command.is_string()) return ControlError("\"command\" must be a text");
  using Run = json (*)(ControlService & service, const json& request, const ControlPeer& peer);
  struct Row {
    const char* name;
    ControlRight needs;
    Run run;
  };
  static constexpr Row kCommands[] = {
      {"status", ControlRight::kRead,
       [](ControlService& s, const json&, const ControlPeer&) { return s.Status(); }},
      {"sessions", ControlRight::kRead,
       [](ControlService& s, const json&, const ControlPeer&) { return s.Sessions(); }},
      {"disconnect", ControlRight::kChange,
       [](ControlService& s, const json& r, const ControlPeer& p) { return s.Disconnect(r, p); }},
      {"restart", ControlRight::kChange,
       [](ControlService& s, const json&, const ControlPeer& p) { return s.Restart(p); }},
      {"reload", ControlRight::kChange,
       [](ControlService& s, const json&, const ControlPeer& p) { return s.Reload(p); }},
      {"metrics", ControlRight::kRead,
       [](ControlService& s, const json&, const ControlPeer&) {
         return json{{"ok", true}, {"metrics", s.MetricsText()}};
       }},
  };
  for (const Row& row : kCommands) {
    if (command != row.name) continue;
    const ControlRight right = RightOf(peer, rule_);
    if (right < row.needs) {
      Log(LogPriority::kWarning,
          "control: " + ControlPeerText(peer) + " may not " + row.name + " (refused)");
      return ControlError(right == ControlRight::kNone
                              ? "not allowed: root, the server's user or group " +
                                    std::string(kControlGroup) + " may ask"
                              : std::string("not allowed: ") + row.name +
                                    " is for root and the server's user");
    }
    return row.run(*this, request, peer);
  }
  return ControlError("unknown command \"" + command.get<std::string>() +
                      "\"; known: status, sessions, disconnect, restart, reload, metrics");
}

json ControlService::Status() const {
  json server = {{"version", version_},
                 {"running", server_.running()},
                 {"listening", server_.listening()},
                 {"port", server_.port()},
                 {"bound_port", server_.bound_port()},
                 {"address", server_.host_address()},
                 {"host_name", server_.host_name()},
                 {"uptime_seconds", server_.Now() - started_at_},
                 {"sessions", server_.RowCount()},
                 {"connections", server_.ConnectionCount()}};
  if (!server_.listening()) {
    server["not_listening_because"] =
        server_.running() ? server_.listen_error() : std::string("the server is stopped");
  }
  json status = {{"ok", true}, {"server", server}};
  for (const auto& [name, section] : sections_) status[name] = section();
  status["counters"] = CountersSection(server_.counters());
  status["login_guard"] = LoginGuardSection(server_.access_guard().guard().figures());
  return status;
}

json ControlService::Sessions() const {
  json sessions = json::array();
  const SessionTable& table = server_.table();
  const int64_t now = server_.Now();
  for (int row = 0; row < table.Count(); ++row) {
    const SessionRecord* record = table.Record(row);
    if (record == nullptr) continue;
    sessions.push_back({{"id", record->id},
                        {"row", row},
                        {"address", table.Text(row, kColumnAddress)},
                        {"name", table.Text(row, kColumnName)},
                        {"command", table.Text(row, kColumnCommand)},
                        {"status", table.Text(row, kColumnStatus)},
                        {"connected_since", UtcText(record->connected_since)},
                        {"idle_seconds", std::max<int64_t>(0, now - record->last_request_time)}});
  }
  return {{"ok", true}, {"sessions", sessions}};
}

json ControlService::Disconnect(const json& request, const ControlPeer& peer) {
  const json& id = request.at("id");
  if (!id.is_number_unsigned()) return ControlError("\"id\" must be a session id (see sessions)");
  const uint64_t session_id = id.get<uint64_t>();
  const int row = server_.FindSessionRowById(session_id);
  if (row < 0) return ControlError("no session with id " + std::to_string(session_id));
  json closed = {{"id", session_id},
                 {"address", server_.table().Text(row, kColumnAddress)},
                 {"name", server_.table().Text(row, kColumnName)}};
  Log(LogPriority::kNotice, "control: " + ControlPeerText(peer) + " disconnects session " +
                                std::to_string(session_id) + " (" +
                                EscapeForLog(closed["address"].get<std::string>()) + ")");
  server_.CloseSessionAt(row, kCloseByOperator);
  return {{"ok", true}, {"closed", closed}};
}

json ControlService::Restart(const ControlPeer& peer) {
  if (!restart_) return ControlError("this server cannot be restarted from here");
  Log(LogPriority::kNotice, "control: " + ControlPeerText(peer) + " asks for a restart");
  restart_();
  return {{"ok", true}};
}

json ControlService::Reload(const ControlPeer& peer) {
  if (!reload_) return ControlError("this server cannot reload its settings from here");
  Log(LogPriority::kNotice, "control: " + ControlPeerText(peer) + " asks for a reload");
  return {{"ok", true}, {"reloaded", reload_()}};
}

std::string ControlService::MetricsText() const {
  vt::MetricsText metrics;
  const ServerCounters& counters = server_.counters();
  metrics.Family("vtserver_up", "gauge", "1 while the server runs");
  metrics.Sample(server_.running() ? 1 : 0);
  metrics.Family("vtserver_listening", "gauge", "1 while the server listens on its port");
  metrics.Sample(server_.listening() ? 1 : 0);
  metrics.Family("vtserver_uptime_seconds", "gauge", "seconds since the program started");
  metrics.Sample(static_cast<double>(server_.Now() - started_at_));
  metrics.Family("vtserver_sessions", "gauge", "sessions (rows of the session list)");
  metrics.Sample(server_.RowCount());
  metrics.Family("vtserver_connections", "gauge", "open client connections, with a session or not");
  metrics.Sample(static_cast<double>(server_.ConnectionCount()));
  metrics.Family("vtserver_connections_accepted_total", "counter", "client connections accepted");
  metrics.Sample(static_cast<double>(counters.connections_accepted));
  metrics.Family("vtserver_requests_total", "counter", "valid frames handed to a command family");
  metrics.Sample(static_cast<double>(counters.requests_command_set), {{"family", "command_set"}});
  metrics.Sample(static_cast<double>(counters.requests_legacy), {{"family", "legacy"}});
  metrics.Family("vtserver_invalid_frames_total", "counter", "frames that failed validation");
  for (const auto& [reason, count] : counters.invalid_frames) {
    metrics.Sample(static_cast<double>(count), {{"reason", reason}});
  }
  metrics.Family("vtserver_logins_total", "counter", "LOGIN requests by outcome");
  metrics.Sample(static_cast<double>(counters.logins_accepted), {{"result", "accepted"}});
  metrics.Sample(static_cast<double>(counters.logins_refused), {{"result", "refused"}});
  metrics.Family("vtserver_sessions_closed_total", "counter", "sessions closed by reason");
  for (size_t i = 0; i < kSessionEndNames.size(); ++i) {
    metrics.Sample(static_cast<double>(counters.sessions_closed[i]),
                   {{"reason", kSessionEndNames[i]}});
  }
  const LoginGuardFigures guard = server_.access_guard().guard().figures();
  metrics.Family("vtserver_guard_penalised_addresses", "gauge",
                 "address blocks whose LOGIN and VERIFY are answered as refused now");
  metrics.Sample(static_cast<double>(guard.penalised_now));
  metrics.Family("vtserver_guard_refusals_total", "counter",
                 "access codes or identifiers refused by the key");
  metrics.Sample(static_cast<double>(guard.refusals));
  metrics.Family("vtserver_guard_penalised_requests_total", "counter",
                 "LOGIN and VERIFY answered as refused without asking the key");
  metrics.Sample(static_cast<double>(guard.penalised_requests));
  metrics.Family("vtserver_guard_connections_refused_total", "counter",
                 "connections closed at accept: address not allowed");
  metrics.Sample(static_cast<double>(guard.connections_refused));
  for (const Metrics& more : metrics_) more(metrics);
  return metrics.text();
}

}  // namespace vt
