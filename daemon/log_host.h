// vtserverd's host: the server's events become one line each on stderr. The
// status-bar texts and the title have no window here; what they say is in
// the start line already.
#pragma once

#include "platform/log.h"
#include "server/server_host.h"

namespace vt {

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
