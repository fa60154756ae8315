#include "daemon/log_host.h"

#include <fmt/core.h>

#include <cstdio>

#include "server/server_event_text.h"

namespace vt {

void LogLine(std::string_view text) { fmt::print(stderr, "vtserverd: {}\n", text); }

void LogHost::OnServerEvent(const ServerEvent& event) {
  if (event.kind == ServerEvent::Kind::kListUpdate && !verbose_) return;
  LogLine(FormatServerEvent(event));
}

}  // namespace vt
