#include "daemon/log_host.h"

#include "operator/server_event_text.h"

namespace vt {

void LogHost::OnServerEvent(const ServerEvent& event) {
  if (event.kind == ServerEvent::Kind::kStopped) Write(throttle_.Flush());
  if (event.kind != ServerEvent::Kind::kListUpdate || verbose_) {
    Write(throttle_.Offer(event, clock_.NowSeconds()));
  }
  if (after_event_) after_event_(event);
}

void LogHost::Tick() { Write(throttle_.Tick(clock_.NowSeconds())); }

void LogHost::Write(const std::vector<EventLogThrottle::Line>& lines) {
  for (const EventLogThrottle::Line& line : lines) Log(line.priority, line.text);
}

}  // namespace vt
