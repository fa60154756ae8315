// vtserverd's host: the server's events become one line each on stderr, but
// the lines that come per connection or per request are held per source and
// reason and summarised once a minute (see EventLogThrottle), so that an
// attack cannot flood the log. The status-bar texts and the title have no
// window here; what they say is in the start line already.
#pragma once

#include <functional>

#include "operator/event_log_throttle.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "server/server_host.h"

namespace vt {

class LogHost final : public ServerHost {
 public:
  LogHost(bool verbose, const Clock& clock) : verbose_(verbose), clock_(clock) {}
  void OnServerEvent(const ServerEvent& event) override;
  // Writes the summaries of a minute that is over; call it every few seconds.
  void Tick();
  // Called after each event is logged (the service manager's status).
  void set_after_event(std::function<void(const ServerEvent&)> after) {
    after_event_ = std::move(after);
  }
  // One line per request would drown the log; it is there on demand.
  bool WantsListUpdateEvents() const override { return verbose_; }

 private:
  void Write(const std::vector<EventLogThrottle::Line>& lines);

  bool verbose_;
  const Clock& clock_;
  EventLogThrottle throttle_;
  std::function<void(const ServerEvent&)> after_event_;
};

}  // namespace vt
