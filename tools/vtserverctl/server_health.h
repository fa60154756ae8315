// How healthy a server is, from its status answer: the one line and exit
// status of `vtserverctl check` (and the exit status of `status`), for
// monitoring and a unit's ExecStartPost=.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vt::ctl {

enum class Health {
  kServing = 0,     // listening, and no path to the key known not to answer
  kDegraded = 1,    // listening, but a path to the key does not answer, a
                    // configured port (the HTTP view's) is not open, or the
                    // server names what else is wrong ("degraded_because")
  kDown = 3,        // not listening, or no server answers (2 is a usage error)
  kNotAllowed = 4,  // a server runs, but does not let this user in
};

struct HealthReport {
  Health health = Health::kDown;
  std::string line;  // "serving: ...", "degraded: ...", "down: ...", "not allowed: ..."
};

HealthReport JudgeHealth(const nlohmann::ordered_json& status);

}  // namespace vt::ctl
