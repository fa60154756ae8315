/*
 * Turns one parsed control request into one JSON answer. Handle finds the command in a table,
 * compares the peer's right with the one the row needs, and only then runs the row's method. The
 * reading commands build their answer afresh from the server's current state and the metrics. The
 * changing ones go through callbacks the host has set, or, for disconnect, straight to the server.
 * Expected failures come back as ControlError answers, while a missing field throws a JSON
 * exception that the caller has to catch.
 */
#include "operator/control_service.h"

#include "operator/control_channel.h"
#include "operator/degraded_reasons.h"
#include "platform/listen_addresses.h"
#include "platform/log.h"
#include "platform/log_escape.h"
#include "platform/utc_text.h"
#include "server/server_counters.h"
#include "server/session_server.h"

namespace vt {
namespace {

using json = nlohmann::ordered_json;

// `sessions_closed` is indexed in step with `kSessionEndNames`, so the two must keep the same
// order and length. Each end name is listed even when its count is zero, while `invalid_frames`
// has just the reasons its map holds.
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

json TlsSection(const SessionServer& server, const ServerCounters& counters) {
  json failures = json::object();
  for (const auto& [reason, count] : counters.tls_handshake_failures) failures[reason] = count;
  json tls = {{"listening", server.tls_listening()},
              {"bound_port", server.tls_bound_port()},
              {"client_certificates_required", server.tls_requires_client_certificate()},
              {"clear_port_exempt_networks_only", server.tls_only()},
              {"handshakes", counters.tls_handshakes},
              {"handshake_failures", failures}};
  // The keys from here on are optional: a reader must test for them. The two CRL keys come and go
  // together, depending on whether there is a next-update time.
  if (!server.tls_error().empty()) tls["not_listening_because"] = server.tls_error();
  if (const auto next_update = server.tls_crl_next_update()) {
    tls["client_crl_next_update"] = UtcText(*next_update);
    tls["client_crl_past"] = server.tls_crl_past();
  }
  return tls;
}

json LoginGuardFigureSection(const LoginGuardFigures& figures) {
  return {{"penalised_now", figures.penalised_now},
          {"addresses_tracked", figures.tracked},
          {"refusals", figures.refusals},
          {"penalised_requests", figures.penalised_requests},
          {"penalties_started", figures.penalties},
          {"connections_refused", figures.connections_refused},
          {"shared_budget",
           {{"left", figures.shared_budget_left},
            {"empty", figures.shared_budget_empty},
            {"requests_refused", figures.budget_requests}}},
          {"pairs_tracked", figures.pairs},
          {"pair_requests", figures.pair_requests},
          {"evictions", figures.evictions}};
}

// The shares by network: at most ten spent ones by name, the rest counted.
json NetworkSharesSection(const LoginGuard& guard) {
  constexpr size_t kNamed = 10;
  const LoginGuardFigures figures = guard.figures();
  // `spent.first` holds the names and `spent.count` the full number, so with 13 spent networks and
  // ten named, `spent_not_named` is 3. The subtraction needs a count no smaller than the list of
  // names. The cap keeps the status answer short however many networks are spent.
  const NetworkShares::Spent spent = guard.SpentNetworks(kNamed);
  json names = json::array();
  for (const GuardSource& network : spent.first) names.push_back(GuardSourceText(network));
  return {{"spent", spent.count},
          {"spent_networks", names},
          {"spent_not_named", spent.count - spent.first.size()},
          {"tracked", figures.networks_tracked},
          {"requests_refused", figures.share_requests},
          {"evictions", figures.network_evictions}};
}

json LoginGuardSection(const LoginGuard& guard) {
  const LoginGuardFigures figures = guard.figures();
  json section = LoginGuardFigureSection(figures);
  section["network_shares"] = NetworkSharesSection(guard);
  section["table_full"] = {{"refuses_newcomers", guard.settings().table_full_refuses},
                           {"refused", figures.table_full_refused},
                           {"asked", figures.table_full_asked}};
  return section;
}

}  // namespace

// Members are initialised in the order the class declares them, so `version_` and `started_at_`
// must stay declared before `metrics_`, which is built from both. It has to be given `version_`,
// since the parameter has been moved from by then.
ControlService::ControlService(SessionServer& server, std::string version)
    : server_(server),
      version_(std::move(version)),
      started_at_(server.Now()),
      metrics_(server, version_, started_at_) {}

// Status() calls the sections in the order they were added, on every request. The name becomes a
// top-level key: a later section of the same name replaces an earlier one, and names such as
// "counters" or "tls" are overwritten by the server's own sections, which are set afterwards.
void ControlService::AddStatusSection(std::string name, Section section) {
  sections_.emplace_back(std::move(name), std::move(section));
}

json ControlService::Handle(const json& request, const ControlPeer& peer) {
  // at() throws when the key is missing, and so does not return a null to test for. The exception
  // is an ordered_json one, which the channel's handler contract turns into an error answer.
  const json& command = request.at("command");
  if (!command.is_string()) return ControlError("\"command\" must be a text");
  using Run = json (*)(ControlService & service, const json& request, const ControlPeer& peer);
  struct Row {
    const char* name;
    ControlRight needs;
    Run run;
  };
  // The lambdas capture nothing, so they convert to plain function pointers and the table can be
  // constexpr. Being written inside a member function, they may call the private methods. A new
  // command needs a row here, and its name in the unknown-command text below.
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
      {"set_port", ControlRight::kChange,
       [](ControlService& s, const json& r, const ControlPeer&) { return s.SetPort(r); }},
      {"rights", ControlRight::kRead,
       [](ControlService& s, const json&, const ControlPeer& p) { return s.Rights(p); }},
      {"metrics", ControlRight::kRead,
       [](ControlService& s, const json&, const ControlPeer&) {
         return json{{"ok", true}, {"metrics", s.MetricsText()}};
       }},
  };
  for (const Row& row : kCommands) {
    if (command != row.name) continue;
    const ControlRight right = RightOf(peer, rule_);
    // This relies on the order kNone < kRead < kChange in the enum. A member of the operators'
    // group has kRead, so "status" passes but "restart" is refused with the second message; a peer
    // with kNone gets the first one for any command in the table.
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
  return ControlError(
      "unknown command \"" + command.get<std::string>() +
      "\"; known: status, sessions, disconnect, restart, reload, set_port, rights, metrics");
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
  // Exactly one of `listen_addresses` and `not_listening_because` is present. The second tells a
  // server that runs but could not listen from one that is stopped.
  if (server_.listening()) {
    // Where clients reach it: "127.0.0.1:4954, [::1]:4954".
    std::string where;
    for (const IpAddress& address : server_.listen_addresses()) {
      if (!where.empty()) where += ", ";
      where += ListenAddressText(address) + ":" + std::to_string(server_.bound_port());
    }
    server["listen_addresses"] = where;
  } else {
    server["not_listening_because"] =
        server_.running() ? server_.listen_error() : std::string("the server is stopped");
  }
  json status = {{"ok", true}, {"server", server}};
  status["degraded_because"] = DegradedReasons(server_);
  // Each section runs here, inside the request, so a slow one delays the answer, and whatever a
  // callback captured must still be alive.
  for (const auto& [name, section] : sections_) status[name] = section();
  status["counters"] = CountersSection(server_.counters());
  status["tls"] = TlsSection(server_, server_.counters());
  status["login_guard"] = LoginGuardSection(server_.access_guard().guard());
  // What a window on this server shows: its caption and status-bar panes.
  json panes = json::array();
  // Panes are numbered from 1 but the array starts at 0, so pane 1 is `panes[0]`.
  for (int pane = 1; pane <= 4; ++pane) panes.push_back(server_.pane_text(pane));
  status["status_bar"] = {{"title", server_.document_title()}, {"panes", panes}};
  return status;
}

json ControlService::Rights(const ControlPeer& peer) const {
  return {{"ok", true}, {"may_change", RightOf(peer, rule_) >= ControlRight::kChange}};
}

json ControlService::SetPort(const json& request) {
  const json& port = request.at("port");
  // The parser stores a whole number without a sign as unsigned, so -1, 80.0 and "80" all fail the
  // first test. The upper bound keeps the cast to uint32_t below from wrapping: 4294967296 would
  // otherwise become 0. Whether a number in range is acceptable is left to `change_port_`, whose
  // non-empty text is passed on as the error.
  if (!port.is_number_unsigned() || port.get<uint64_t>() > 0xFFFFFFFFu) {
    return ControlError("\"port\" must be a number from 0 to 4294967295");
  }
  if (!change_port_) return ControlError("this server's port cannot be changed from here");
  if (std::string error = change_port_(port.get<uint32_t>()); !error.empty()) {
    return ControlError(error);
  }
  return {{"ok", true}, {"port", port}};
}

json ControlService::Sessions() const {
  json sessions = json::array();
  const SessionTable& table = server_.table();
  const int64_t now = server_.Now();
  for (int row = 0; row < table.Count(); ++row) {
    const SessionRecord* record = table.Record(row);
    // A row without a record is skipped, so the "row" values in the answer may have gaps and need
    // not match positions in the array.
    if (record == nullptr) continue;
    sessions.push_back({{"id", record->id},
                        {"row", row},
                        {"address", table.Text(row, kColumnAddress)},
                        {"name", table.Text(row, kColumnName)},
                        {"command", table.Text(row, kColumnCommand)},
                        {"status", table.Text(row, kColumnStatus)},
                        {"connected_since", UtcText(record->connected_since)},
                        {"idle_seconds", std::max<int64_t>(0, now - record->last_request_time)},
                        {"transport", record->tls ? "tls" : "clear"},
                        {"client_certificate", record->tls_subject}});
  }
  return {{"ok", true}, {"sessions", sessions}};
}

json ControlService::Disconnect(const json& request, const ControlPeer& peer) {
  const json& id = request.at("id");
  if (!id.is_number_unsigned()) return ControlError("\"id\" must be a session id (see sessions)");
  const uint64_t session_id = id.get<uint64_t>();
  // Clients name a session by id, and the row is looked up anew for each request, so a row number
  // from an earlier listing is never used to close a session.
  const int row = server_.FindSessionRowById(session_id);
  if (row < 0) return ControlError("no session with id " + std::to_string(session_id));
  // The address and name are copied before the close, because afterwards the row may no longer
  // describe this session. The address is escaped for the log alone; the answer carries it as it
  // is.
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
  // The answer is built after the callback returns, so `restart_` must return for the client to be
  // told anything.
  restart_();
  return {{"ok", true}};
}

json ControlService::Reload(const ControlPeer& peer) {
  if (!reload_) return ControlError("this server cannot reload its settings from here");
  Log(LogPriority::kNotice, "control: " + ControlPeerText(peer) + " asks for a reload");
  // `reload_` runs while the answer is being built, after the log line. Its text is passed on
  // unread under "reloaded", so `ok` is true whatever it says.
  return {{"ok", true}, {"reloaded", reload_()}};
}

}  // namespace vt
