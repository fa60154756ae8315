#include "daemon/log_host.h"

#include "server/server_event_text.h"

namespace vt {

void LogHost::OnServerEvent(const ServerEvent& event) {
  if (event.kind == ServerEvent::Kind::kListUpdate && !verbose_) return;
  Log(ServerEventPriority(event), FormatServerEvent(event));
}

}  // namespace vt
