/*
 * Recognises a refusal in a server answer, words it for the user, and converts a finished
 * HealthReport to JSON. CheckJson depends on the form of the report line, a state followed by ": "
 * and the reason, so changing how lines are built changes its output.
 */
#include "tools/vtserverctl/check_report.h"

#include <utility>

#include "platform/control_socket_path.h"

namespace vt::ctl {
namespace {

constexpr std::pair<Health, const char*> kStateNames[] = {
    {Health::kServing, "serving"},
    {Health::kDegraded, "degraded"},
    {Health::kDown, "down"},
    {Health::kNotAllowed, "not_allowed"},
};

}  // namespace

bool IsRefusal(const nlohmann::ordered_json& answer) {
  // A missing "ok" counts as failure. rfind with position 0 tests the start of the text only.
  return !answer.value("ok", false) &&
         answer.value("error", std::string()).rfind("not allowed", 0) == 0;
}

HealthReport NotAllowedReport(const std::string& why) {
  // 13 is the length of "not allowed: ", removed so that the prefix added below does not appear
  // twice. Other texts, such as a connect error, are kept whole.
  std::string reason = why.rfind("not allowed: ", 0) == 0 ? why.substr(13) : why;
  return {Health::kNotAllowed, "not allowed: " + reason +
                                   "; the server runs, but does not let this user in: ask the "
                                   "administrator to add you to the group " +
                                   kControlGroup + ", then log in again"};
}

nlohmann::ordered_json CheckJson(const HealthReport& report) {
  std::string state;
  for (const auto& [health, name] : kStateNames) {
    if (health == report.health) state = name;
  }
  // Only the first ": " splits the line: "down: not listening on port 5: busy" gives the reason
  // "not listening on port 5: busy". The state comes from the enum instead, since its JSON name
  // can differ from the wording in the line.
  const size_t colon = report.line.find(": ");
  return {{"state", state},
          {"reason", colon == std::string::npos ? report.line : report.line.substr(colon + 2)},
          {"line", report.line}};
}

}  // namespace vt::ctl
