// The service manager's readiness protocol (Type=notify): READY=1 once the
// server listens for the first time, and a one-line STATUS= whenever what
// `systemctl status` should say changes. Without a service manager
// (NOTIFY_SOCKET unset) every call does nothing.
#pragma once

#include <string>

namespace vt {

class ServiceNotify {
 public:
  // `status` is one line: line breaks are cut off.
  void Status(const std::string& status);
  // Reports READY=1 the first time only, with the status.
  void Ready(const std::string& status);
  void Stopping();

 private:
  bool ready_sent_ = false;
  std::string last_status_;
};

}  // namespace vt
