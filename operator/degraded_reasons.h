// What keeps a server that listens from serving as configured, each in one
// sentence for an operator: the status document carries them
// ("degraded_because") and `vtserverctl check` says "degraded" with them.
// Judged when asked, from the server's own state.
#pragma once

#include <string>
#include <vector>

namespace vt {

class SessionServer;

std::vector<std::string> DegradedReasons(const SessionServer& server);

}  // namespace vt
