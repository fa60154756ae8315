// Keeps a log readable under attack. The lines that come once per connection
// or per request (connections accepted and closed: AllowFrom, the limits on
// connections without a session, invalid frames; logins and VERIFY requests
// refused; penalties
// started and ended; networks whose share of the login guard's budget is
// spent; newcomers the guard's full table cannot track) are held per source
// address (or network) and reason: within a
// minute the first line of each reason is written, up to a few reasons per
// source, and when the minute is over one summary per source gives the
// counts of what was held. Only a few sources a minute are followed by
// name; what the others sent is counted in one "and N more" line. Nothing
// is lost from the figures: status and metrics count every event.
//
// So a minute's lines are bounded whatever arrives:
// kSourcesPerMinute x (kFirstLinesPerSource + 1) + 1, plus the events that are
// not held (starts, stops, sessions, settings, the shared budget).
//
// Pure: time passed in (seconds), no I/O; the caller writes the lines.
// One minute's state at most: kSourcesPerMinute sources and their reasons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/log.h"
#include "server/server_host.h"

namespace vt {

class EventLogThrottle {
 public:
  static constexpr int64_t kMinuteSeconds = 60;
  static constexpr size_t kSourcesPerMinute = 10;
  static constexpr size_t kFirstLinesPerSource = 3;

  struct Line {
    LogPriority priority;
    std::string text;
    bool operator==(const Line&) const = default;
  };

  // Whether events of this kind are held at all.
  static bool Held(ServerEvent::Kind kind);

  // The lines to write for `event` at `now`: the summaries of a minute that
  // is over, then the event's own line unless it is held back.
  std::vector<Line> Offer(const ServerEvent& event, int64_t now);
  // The summaries of a minute that is over by `now`; called every few
  // seconds so that they do not wait for the next event.
  std::vector<Line> Tick(int64_t now);
  // Every summary now, whatever the time (at a stop).
  std::vector<Line> Flush();

 private:
  struct Source {
    std::set<std::string> written;         // reasons whose first line went out
    std::map<std::string, uint64_t> held;  // reason -> lines held back
  };

  std::map<std::string, Source> sources_;  // by address, this minute
  uint64_t others_held_ = 0;               // lines of sources past the cap
  std::set<std::string> other_sources_;    // up to a cap
  bool other_sources_capped_ = false;      // some were past it
  int64_t minute_start_ = 0;
  bool open_ = false;
};

}  // namespace vt
