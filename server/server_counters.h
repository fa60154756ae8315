// What the server counts for its operator (vtserverctl status and metrics):
// plain numbers, bumped on the loop's thread, never reset while it runs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "server/session_end.h"

namespace vt {

struct ServerCounters {
  uint64_t connections_accepted = 0;
  uint64_t requests_command_set = 0;
  uint64_t requests_legacy = 0;
  std::map<std::string, uint64_t> invalid_frames;  // by the codec's reason text
  uint64_t logins_accepted = 0;
  uint64_t logins_refused = 0;
  // Frames handed whole to a client's connection. Tests read it to know that
  // a request went unanswered once the loop has nothing left to do.
  uint64_t answers_sent = 0;
  std::array<uint64_t, kSessionEndNames.size()> sessions_closed{};
};

}  // namespace vt
