/*
 * Turns a ServerEvent into the text and the priority of its log line. FormatServerEvent picks a
 * sentence by the event's kind and fills it through small helpers for the endpoint, the session
 * and the reason. ServerEventPriority switches over the same kinds separately, so a new kind needs
 * a look at both. Neither keeps state, and a field can change its meaning with the kind, detail
 * above all.
 */
#include "operator/server_event_text.h"

#include <cstdint>
#include <string>

namespace vt {
namespace {

// The quotes show where a name begins and ends, so an empty one or one with spaces still reads as
// one item.
std::string Quoted(std::string_view text) { return "\"" + EscapeForLog(text) + "\""; }

std::string Endpoint(const ServerEvent& event) {
  return EscapeForLog(event.address) + ":" + std::to_string(event.peer_port);
}

std::string Session(const ServerEvent& event) {
  return EscapeForLog(event.address) + " " + Quoted(event.name);
}

// Gives either a leading space and parentheses or nothing, so callers append it without testing
// for a reason: detail "idle" adds " (idle)".
std::string Why(const ServerEvent& event) {
  return event.detail.empty() ? std::string() : " (" + EscapeForLog(event.detail) + ")";
}

std::string Started(const ServerEvent& event) {
  std::string port = EscapeForLog(event.detail);
  // For this kind detail holds the port as text and peer_port the number bound. The second is
  // shown only when they differ: "70000" with 4464 gives "70000 (bound 4464)".
  if (port != std::to_string(event.peer_port))
    port += " (bound " + std::to_string(event.peer_port) + ")";
  // An empty address means the host name did not resolve to IPv4.
  std::string address = event.address.empty() ? "(none)" : EscapeForLog(event.address);
  // What was bound, which the displayed address (the host name's) is not.
  return "started: address " + address + ", port " + port + ", host name " + Quoted(event.name) +
         ", listening on " + EscapeForLog(event.listening);
}

}  // namespace

std::string FormatServerEvent(const ServerEvent& event) {
  using Kind = ServerEvent::Kind;
  // There is no default, so a compiler that warns of unhandled enumerators can point at a kind
  // without a text; the return after the switch covers such a value.
  switch (event.kind) {
    case Kind::kStarted:
      return Started(event);
    case Kind::kListenFailed:
      return "listening failed on port " + std::to_string(event.peer_port) + Why(event) +
             (event.retry_seconds > 0
                  ? "; trying again every " + std::to_string(event.retry_seconds) + " s"
                  : std::string("; the server runs without listening until restarted"));
    case Kind::kLoginRefused:
      return "login refused: " + Session(event) + Why(event);
    case Kind::kVerifyRefused:
      // A VERIFY names a client only through the connection's session.
      return "verify refused: " +
             (event.name.empty() ? EscapeForLog(event.address) : Session(event)) + Why(event);
    case Kind::kStopped:
      return "stopped";
    case Kind::kConnectionAccepted:
      // The accepted, closed and TLS established lines carry the peer's port, by which the lines
      // of one connection can be matched; session lines carry the name instead.
      return "connection accepted: " + Endpoint(event);
    case Kind::kConnectionClosed:
      return "connection closed: " + Endpoint(event) + Why(event);
    case Kind::kSessionCreated:
      return "session created: " + Session(event) + " (row " + std::to_string(event.row) + ")";
    case Kind::kSessionClosed:
      return "session closed: " + Session(event) + Why(event);
    case Kind::kListUpdate:
      return "request: row " + std::to_string(event.row) + " " + Session(event) + " " +
             EscapeForLog(event.detail);
    case Kind::kPenaltyStarted:
      return "login guard: " + EscapeForLog(event.address) + " penalised for " +
             EscapeForLog(event.detail) +
             " s after repeated refusals; its LOGIN and VERIFY requests are answered as refused "
             "without asking the key until then";
    case Kind::kPenaltyEnded:
      return "login guard: penalty of " + EscapeForLog(event.address) + " ended";
    case Kind::kGuardFigures:
      return EscapeForLog(event.detail);
    case Kind::kSharedBudgetEmpty:
      return "login guard: the shared budget of addresses without a recent login is spent; "
             "their LOGIN and VERIFY requests are answered as refused without asking the key "
             "while it refills (" +
             EscapeForLog(event.detail) + ")";
    case Kind::kSharedBudgetRefilled:
      return "login guard: the shared budget is full again (" + EscapeForLog(event.detail) +
             " refusals)";
    case Kind::kNetworkShareSpent:
      return "login guard: the share of " + EscapeForLog(event.address) +
             " in the shared budget is spent; LOGIN and VERIFY requests from its addresses "
             "without a recent login are answered as refused without asking the key while it "
             "refills (" +
             EscapeForLog(event.detail) + ")";
    case Kind::kTableFull:
      return "login guard: no room to track " + EscapeForLog(event.address) + "; " +
             EscapeForLog(event.detail);
    case Kind::kTlsStarted:
      return "TLS listening on port " + std::to_string(event.peer_port) + Why(event);
    case Kind::kTlsFailed:
      return "TLS port not opened" + Why(event);
    case Kind::kTlsKept:
      return "TLS settings not applied, port " + std::to_string(event.peer_port) +
             " serves the previous certificate" + Why(event);
    case Kind::kTlsEstablished:
      // detail is the client certificate's text here, not a reason, so it is quoted instead of
      // going through Why.
      return "TLS established: " + Endpoint(event) +
             (event.detail.empty() ? std::string() : " client certificate " + Quoted(event.detail));
    // The two kinds share a text and differ in priority: due soon is a warning, past is an error.
    case Kind::kTlsCrlDueSoon:
    case Kind::kTlsCrlPast:
      return "TLS: " + EscapeForLog(event.detail);
  }
  return "event";
}

LogPriority ServerEventPriority(const ServerEvent& event) {
  using Kind = ServerEvent::Kind;
  switch (event.kind) {
    case Kind::kListenFailed:
    case Kind::kTlsFailed:
    case Kind::kTlsCrlPast:
      return LogPriority::kError;
    case Kind::kTlsKept:
    case Kind::kTlsCrlDueSoon:
      return LogPriority::kWarning;
    case Kind::kStarted:
    case Kind::kTlsStarted:
    case Kind::kStopped:
    case Kind::kLoginRefused:
    case Kind::kVerifyRefused:
    case Kind::kPenaltyStarted:
    case Kind::kPenaltyEnded:
    case Kind::kSharedBudgetEmpty:
    case Kind::kSharedBudgetRefilled:
    case Kind::kNetworkShareSpent:
    case Kind::kTableFull:
      return LogPriority::kNotice;
    case Kind::kListUpdate:
      return LogPriority::kDebug;
    // Accepted and closed connections, sessions, guard figures and established TLS end up here,
    // and so does a new kind until it is listed above.
    default:
      return LogPriority::kInfo;
  }
}

}  // namespace vt
