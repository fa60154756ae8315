#include "daemon/log_host.h"

#include <fmt/core.h>

#include <cstdio>

#include "server/server_event_text.h"

namespace vt {

void LogLine(std::string_view text) { fmt::print(stderr, "vtserverd: {}\n", text); }

void LogHost::OnServerEvent(const ServerEvent& event) {
  // One line per request would drown the log; it is there on demand.
  if (event.kind == ServerEvent::Kind::kListUpdate && !verbose_) return;
  LogLine(FormatServerEvent(event));
}

}  // namespace vt
