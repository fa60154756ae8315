#include "host/server_core.h"

#include <utility>

namespace vt {

ServerCore::ServerCore(EventLoop& loop, ServerHost& host, SettingsStore& settings,
                       const Clock& clock, std::unique_ptr<DeviceIo> key, std::string version)
    : loop_(loop),
      key_(std::move(key)),
      server_(loop, host, settings, clock),
      control_(loop, server_, &key_.watch(), std::move(version)) {
  server_.SetHandlers(key_.command_set(), key_.legacy());
}

ServerCore::~ServerCore() {
  if (probe_timer_ != 0) loop_.CancelTimer(probe_timer_);
}

void ServerCore::WatchKey(KeyWatch::ChangeCallback on_change) {
  key_.watch().set_on_change(std::move(on_change));
  key_.Probe();
  if (probe_timer_ == 0) {
    probe_timer_ = loop_.AddTimer(kKeyProbeInterval, true, [this] { key_.Probe(); });
  }
}

}  // namespace vt
