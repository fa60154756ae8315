#include "operator/control_service.h"

#include <ctime>

#include "operator/control_channel.h"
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
    : server_(server),
      version_(std::move(version)),
      started_at_(server.Now()),
      metrics_(server, version_, started_at_) {}

void ControlService::AddStatusSection(std::string name, Section section) {
  sections_.emplace_back(std::move(name), std::move(section));
}

json ControlService::Handle(const json& request) {
  const json& command = request.at("command");
  if (!command.is_string()) return ControlError("\"command\" must be a text");
  struct Row {
    const char* name;
    json (*run)(ControlService& service, const json& request);
  };
  static constexpr Row kCommands[] = {
      {"status", [](ControlService& s, const json&) { return s.Status(); }},
      {"sessions", [](ControlService& s, const json&) { return s.Sessions(); }},
      {"disconnect", [](ControlService& s, const json& r) { return s.Disconnect(r); }},
      {"restart", [](ControlService& s, const json&) { return s.Restart(); }},
      {"metrics",
       [](ControlService& s, const json&) {
         return json{{"ok", true}, {"metrics", s.MetricsText()}};
       }},
  };
  for (const Row& row : kCommands) {
    if (command == row.name) return row.run(*this, request);
  }
  return ControlError("unknown command \"" + command.get<std::string>() +
                      "\"; known: status, sessions, disconnect, restart, metrics");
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

json ControlService::Disconnect(const json& request) {
  const json& id = request.at("id");
  if (!id.is_number_unsigned()) return ControlError("\"id\" must be a session id (see sessions)");
  const uint64_t session_id = id.get<uint64_t>();
  const int row = server_.FindSessionRowById(session_id);
  if (row < 0) return ControlError("no session with id " + std::to_string(session_id));
  json closed = {{"id", session_id},
                 {"address", server_.table().Text(row, kColumnAddress)},
                 {"name", server_.table().Text(row, kColumnName)}};
  server_.CloseSessionAt(row, kCloseByOperator);
  return {{"ok", true}, {"closed", closed}};
}

json ControlService::Restart() {
  if (!restart_) return ControlError("this server cannot be restarted from here");
  restart_();
  return {{"ok", true}};
}

}  // namespace vt
