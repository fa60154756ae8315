// vtserverd's host: the server's events become one line each on stderr. The
// status-bar texts and the title have no window here; what they say is in
// the start line already.
#pragma once

#include <functional>

#include "platform/log.h"
#include "server/server_host.h"

namespace vt {

class LogHost final : public ServerHost {
 public:
  explicit LogHost(bool verbose) : verbose_(verbose) {}
  void OnServerEvent(const ServerEvent& event) override;
  // Called after each event is logged (the service manager's status).
  void set_after_event(std::function<void(const ServerEvent&)> after) {
    after_event_ = std::move(after);
  }
  // One line per request would drown the log; it is there on demand.
  bool WantsListUpdateEvents() const override { return verbose_; }

 private:
  bool verbose_;
  std::function<void(const ServerEvent&)> after_event_;
};

}  // namespace vt
