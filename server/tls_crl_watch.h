// Says in the log when TlsClientCrl's revocation list is about to run out or
// has: past its next update every client certificate is refused, so the
// operator hears of it a week ahead and again when it happens. Each state is
// said once per list read (a start or reload reads it anew); the server asks
// again every few minutes meanwhile. Pure: time passed in.
#pragma once

#include <cstdint>
#include <optional>

#include "server/server_host.h"
#include "server/tls_context.h"

namespace vt {

// How often the server asks the watch again while a revocation list is set.
inline constexpr int64_t kCrlWatchIntervalSeconds = 600;

class TlsCrlWatch {
 public:
  // A new list was read (nothing: none is set); what to say about it now.
  std::optional<ServerEvent> Read(std::optional<int64_t> next_update, int64_t now);
  // What to say at `now` that has not been said about the list read last.
  std::optional<ServerEvent> Check(int64_t now);

  bool past(int64_t now) const {
    return next_update_ && JudgeCrl(*next_update_, now) == CrlState::kPast;
  }

 private:
  std::optional<int64_t> next_update_;
  CrlState said_ = CrlState::kCurrent;
};

}  // namespace vt
