#include "daemon/log_host.h"

#include "operator/server_event_text.h"

namespace vt {

void LogHost::OnServerEvent(const ServerEvent& event) {
  if (event.kind != ServerEvent::Kind::kListUpdate || verbose_) {
    Log(ServerEventPriority(event), FormatServerEvent(event));
  }
  if (after_event_) after_event_(event);
}

}  // namespace vt
