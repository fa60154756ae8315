/*
 * Wires the session server, the announcer and the control channel around one key and one loop,
 * then sets the key's probing going. The constructor only connects the parts; WatchKey is a
 * separate later step that either creates the hand-off or probes from the loop on a repeating
 * timer. The destructor cancels that timer, whose callback uses the key.
 */
#include "host/server_core.h"

#include <utility>

#include "operator/port_change.h"
#include "platform/settings_catalogue.h"

namespace vt {

// announcer_ is declared before control_, so it copies `version` before control_ moves from it.
ServerCore::ServerCore(EventLoop& loop, ServerHost& host, SettingsStore& settings,
                       const Clock& clock, std::unique_ptr<DeviceIo> key, std::string version,
                       bool key_thread)
    : loop_(loop),
      settings_(settings),
      key_(std::move(key)),
      key_thread_(key_thread),
      server_(loop, host, settings, clock),
      announcer_(loop, server_, settings, version),
      control_(loop, server_, &key_.watch(), std::move(version)) {
  server_.SetHandlers(key_.command_set(), key_.legacy());
  control_.service().set_change_port(
      [this, &settings](uint32_t port) { return ChangePort(server_, settings, port); });
}

ServerCore::~ServerCore() {
  if (probe_timer_ != 0) loop_.CancelTimer(probe_timer_);
}

void ServerCore::WatchKey(KeyWatch::ChangeCallback on_change) {
  key_.watch().set_on_change(std::move(on_change));
  if (key_thread_) {
    // A repeated call replaces the callback but keeps the existing hand-off.
    if (hand_off_) return;
    hand_off_ = std::make_unique<KeyHandOff>(loop_, key_);  // probes at once
    hand_off_->set_suspicion_limit(
        std::chrono::milliseconds(ReadNumberSetting(settings_, setting::kKeySuspicionLimit)));
    server_.SetKeyHandOff(hand_off_.get());
    return;
  }
  key_.Probe();
  if (probe_timer_ == 0) {
    probe_timer_ = loop_.AddTimer(kKeyProbeInterval, true, [this] { key_.Probe(); });
  }
}

}  // namespace vt
