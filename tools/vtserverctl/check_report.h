// What vtserverctl says about a user the server does not let in, and
// `check` as JSON. "Not allowed" is not "down": the server runs, and what
// the user lacks is a group, which the line names.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/vtserverctl/server_health.h"

namespace vt::ctl {

// Whether an answer is the server's refusal of this user ("not allowed: ...").
bool IsRefusal(const nlohmann::ordered_json& answer);

// `why` is the server's refusal, or the socket's when it cannot be opened.
HealthReport NotAllowedReport(const std::string& why);

// {"state": "serving|degraded|down|not_allowed", "reason": ..., "line": ...}:
// the state, what the line says after it, and the line itself.
nlohmann::ordered_json CheckJson(const HealthReport& report);

}  // namespace vt::ctl
