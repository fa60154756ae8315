#include "daemon/service_notify.h"

#include <systemd/sd-daemon.h>

namespace vt {
namespace {

std::string OneLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

void ServiceNotify::Status(const std::string& status) {
  const std::string line = OneLine(status);
  if (line == last_status_) return;
  last_status_ = line;
  sd_notify(0, ("STATUS=" + line).c_str());
}

void ServiceNotify::Ready(const std::string& status) {
  if (ready_sent_) return Status(status);
  ready_sent_ = true;
  last_status_ = OneLine(status);
  sd_notify(0, ("READY=1\nSTATUS=" + last_status_).c_str());
}

void ServiceNotify::Stopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace vt
