// vtserverd's host: the server's events become one line each on stderr. The
// status-bar texts and the title have no window here; what they say is in
// the start line already.
#pragma once

#include <string_view>

#include "server/server_host.h"

namespace vt {

// Writes "vtserverd: <text>" as one line on stderr.
void LogLine(std::string_view text);

class LogHost final : public ServerHost {
 public:
  explicit LogHost(bool verbose) : verbose_(verbose) {}
  void OnServerEvent(const ServerEvent& event) override;
  // One line per request would drown the log; it is there on demand.
  bool WantsListUpdateEvents() const override { return verbose_; }

 private:
  bool verbose_;
};

}  // namespace vt
