/*
 * Thins the log lines of frequent event kinds, one minute at a time. Offer first closes a minute
 * that is over through Tick, then either passes the event's line on or adds it to a count; Flush
 * turns the counts into summary lines and empties the state for the next minute. The minute starts
 * with the first held event after a flush, not on a clock boundary.
 */
#include "operator/event_log_throttle.h"

#include <utility>

#include "operator/server_event_text.h"
#include "platform/log_escape.h"

namespace vt {
namespace {

// The distinct other sources are counted exactly up to this many; the
// summary says "at least" beyond it, keeping the minute's memory bounded.
constexpr size_t kOtherSourcesCounted = 4096;

// What a held line is counted under: its kind and why, never a client name.
std::string Reason(const ServerEvent& event) {
  using Kind = ServerEvent::Kind;
  // The text is both the key for counting and the words of the summary, so two details of one kind
  // are two reasons and each takes one of the source's first lines.
  switch (event.kind) {
    case Kind::kConnectionAccepted:
      return "connection accepted";
    case Kind::kConnectionClosed:
      return "connection closed (" + event.detail + ")";
    case Kind::kLoginRefused:
      return "login refused (" + event.detail + ")";
    case Kind::kVerifyRefused:
      return "verify refused (" + event.detail + ")";
    case Kind::kPenaltyStarted:
      return "penalty started";
    case Kind::kPenaltyEnded:
      return "penalty ended";
    case Kind::kNetworkShareSpent:
      return "network share spent";
    case Kind::kTableFull:
      return "login guard table full (" + event.detail + ")";
    default:
      return "event";
  }
}

}  // namespace

bool EventLogThrottle::Held(ServerEvent::Kind kind) {
  using Kind = ServerEvent::Kind;
  return kind == Kind::kConnectionAccepted || kind == Kind::kConnectionClosed ||
         kind == Kind::kLoginRefused || kind == Kind::kVerifyRefused ||
         kind == Kind::kPenaltyStarted || kind == Kind::kPenaltyEnded ||
         kind == Kind::kNetworkShareSpent || kind == Kind::kTableFull;
}

std::vector<EventLogThrottle::Line> EventLogThrottle::Offer(const ServerEvent& event, int64_t now) {
  // The old minute has to be flushed before this event is counted, or the event would land in a
  // summary of the minute before and be cleared with it.
  std::vector<Line> lines = Tick(now);
  const Line own{ServerEventPriority(event), FormatServerEvent(event)};
  if (!Held(event.kind)) {
    lines.push_back(own);
    return lines;
  }
  if (!open_) {
    open_ = true;
    minute_start_ = now;
  }
  auto it = sources_.find(event.address);
  if (it == sources_.end()) {
    // With ten sources known, an eleventh address gets no line of its own, not even a first one;
    // it only adds to the "more from" count.
    if (sources_.size() >= kSourcesPerMinute) {
      ++others_held_;
      if (other_sources_.size() < kOtherSourcesCounted) {
        other_sources_.insert(event.address);
      } else if (!other_sources_.contains(event.address)) {
        other_sources_capped_ = true;
      }
      return lines;
    }
    it = sources_.emplace(event.address, Source{}).first;
  }
  Source& source = it->second;
  std::string reason = Reason(event);
  // Reasons A, A, B, C, D from one source write A, B and C; the second A is held, and so is D,
  // since three reasons are already written. The summary then reads "1 x A, 1 x D".
  if (!source.written.contains(reason) && source.written.size() < kFirstLinesPerSource) {
    source.written.insert(std::move(reason));
    lines.push_back(own);
  } else {
    ++source.held[std::move(reason)];
  }
  return lines;
}

std::vector<EventLogThrottle::Line> EventLogThrottle::Tick(int64_t now) {
  // A clock set back ends the minute too, rather than holding lines for long.
  if (!open_ || (now - minute_start_ < kMinuteSeconds && now >= minute_start_)) return {};
  return Flush();
}

std::vector<EventLogThrottle::Line> EventLogThrottle::Flush() {
  std::vector<Line> lines;
  for (const auto& [address, source] : sources_) {
    // A source whose lines were all written has nothing to sum up.
    if (source.held.empty()) continue;
    std::string text =
        "in the last minute, not logged line by line: from " + EscapeForLog(address) + ": ";
    bool first = true;
    for (const auto& [reason, count] : source.held) {
      text += (first ? "" : ", ") + std::to_string(count) + " x " + EscapeForLog(reason);
      first = false;
    }
    lines.push_back({LogPriority::kNotice, std::move(text)});
  }
  if (others_held_ > 0) {
    lines.push_back({LogPriority::kNotice, "in the last minute, not logged line by line: and " +
                                               std::to_string(others_held_) + " more from " +
                                               (other_sources_capped_ ? "more than " : "") +
                                               std::to_string(other_sources_.size()) +
                                               " other addresses"});
  }
  sources_.clear();
  others_held_ = 0;
  other_sources_.clear();
  other_sources_capped_ = false;
  open_ = false;
  return lines;
}

}  // namespace vt
