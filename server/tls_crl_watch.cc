/*
 * Turns the next update of the revocation list read last into at most one event per change of
 * state. Read stores the time and forgets what was said; Check judges it against the caller's
 * clock and stays silent while the state equals said_.
 */
#include "server/tls_crl_watch.h"

#include <string>

#include "platform/utc_text.h"

namespace vt {

std::optional<ServerEvent> TlsCrlWatch::Read(std::optional<int64_t> next_update, int64_t now) {
  next_update_ = next_update;
  // Starting from current lets a list that is already due soon or past when read be reported at
  // once.
  said_ = CrlState::kCurrent;
  return Check(now);
}

std::optional<ServerEvent> TlsCrlWatch::Check(int64_t now) {
  if (!next_update_) return std::nullopt;
  const CrlState state = JudgeCrl(*next_update_, now);
  if (state == said_) return std::nullopt;
  said_ = state;
  const std::string when = UtcText(*next_update_);
  if (state == CrlState::kPast) {
    return ServerEvent{.kind = ServerEvent::Kind::kTlsCrlPast,
                       .detail = "TlsClientCrl is past its next update (" + when +
                                 "): every client certificate is refused until a newer list "
                                 "is read (vtserverctl reload)"};
  }
  if (state == CrlState::kDueSoon) {
    // Whole hours, rounded down: 180000 seconds left give 50 hours, told as 2 days 2 hours.
    const int64_t hours = (*next_update_ - now) / 3600;
    return ServerEvent{.kind = ServerEvent::Kind::kTlsCrlDueSoon,
                       .detail = "TlsClientCrl runs out at its next update " + when + " (in " +
                                 std::to_string(hours / 24) + " days " +
                                 std::to_string(hours % 24) +
                                 " hours); from then every client certificate is refused: "
                                 "put a newer list in its place and reload"};
  }
  return std::nullopt;
}

}  // namespace vt
