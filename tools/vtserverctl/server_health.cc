/*
 * Reduces a status answer to one Health value and one line of text. JudgeHealth tests from worst
 * to best and returns at the first match: not listening, then a key path, then the HTTP view, then
 * the server's own list of reasons. Text fetches the fields used in the line and escapes strings
 * on the way. Health values double as exit statuses in the command, so the choice of return
 * matters to scripts too.
 */
#include "tools/vtserverctl/server_health.h"

#include <utility>

#include "platform/log_escape.h"

namespace vt::ctl {
namespace {

using json = nlohmann::ordered_json;

// Order matters: if both are unreachable, only the first is named.
constexpr std::pair<const char*, const char*> kKeyPaths[] = {
    {"driver_port", "driver port"},
    {"usb_interface", "USB interface"},
};

// A missing or null field gives an empty string, which callers use to leave out that part of the
// sentence. A number is written as its digits, so a port of 5900 gives "5900".
std::string Text(const json& section, const char* key) {
  const json& value = section.value(key, json());
  if (value.is_string()) return EscapeForLog(value.get<std::string>());
  return value.is_null() ? std::string() : value.dump();
}

// A port the settings ask for that is not open: what to say after "but ",
// empty when all is well. The HTTP view's section ("http") says so itself.
std::string ClosedHttpPort(const json& status) {
  // Silence is not a fault here: without a "listen" value no port was asked for, and a missing
  // "listening" counts as true.
  const json http = status.value("http", json::object());
  if (Text(http, "listen").empty() || http.value("listening", true)) return {};
  const std::string why = Text(http, "not_listening_because");
  return "the HTTP view (" + Text(http, "listen") + ") is not listening" +
         (why.empty() ? "" : " (" + why + ")");
}

}  // namespace

HealthReport JudgeHealth(const json& status) {
  const json server = status.value("server", json::object());
  const std::string port = Text(server, "port");
  // Here a missing flag means down, the opposite of the HTTP view's default, so an answer without
  // a "server" section is not taken as healthy.
  if (!server.value("listening", false)) {
    std::string why = Text(server, "not_listening_because");
    return {Health::kDown, "down: not listening on port " + port + (why.empty() ? "" : ": " + why)};
  }
  const std::string where = Text(server, "listen_addresses");
  const std::string listening = "listening on " + (where.empty() ? "port " + port : where);
  const json key = status.value("key", json::object());
  for (const auto& [name, text] : kKeyPaths) {
    const json path = key.value(name, json::object());
    // Only an explicit false degrades. A missing "reachable" becomes null, which does not equal
    // false, so an unknown state passes.
    if (path.value("reachable", json()) == false) {
      const std::string why = Text(path, "why");
      return {Health::kDegraded, "degraded: " + listening + ", but the " + text +
                                     " does not reach the key" +
                                     (why.empty() ? "" : " (" + why + ")")};
    }
  }
  if (const std::string closed = ClosedHttpPort(status); !closed.empty()) {
    return {Health::kDegraded, "degraded: " + listening + ", but " + closed};
  }
  // What the server itself finds wrong beside the key (a TLS port not open, ...).
  std::string reasons;
  // These reasons are gathered rather than returned one at a time: "a" and "b" become "a; b".
  // Entries that are not strings are skipped.
  for (const json& reason : status.value("degraded_because", json::array())) {
    if (!reason.is_string()) continue;
    reasons += (reasons.empty() ? "" : "; ") + EscapeForLog(reason.get<std::string>());
  }
  if (!reasons.empty()) return {Health::kDegraded, "degraded: " + listening + ", but " + reasons};
  return {Health::kServing,
          "serving: " + listening + ", " + Text(server, "sessions") + " sessions"};
}

}  // namespace vt::ctl
