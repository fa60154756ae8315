#include "device/key_watch.h"

#include "platform/device_io.h"

namespace vt {

std::string DevicePathStateName(const DevicePathState& state) {
  if (!state.reachable) return {};
  if (*state.reachable) return "reaches";
  return state.not_answering ? "not answering" : "absent";
}

DevicePathState KeyWatch::state(DevicePath path) const {
  std::lock_guard lock(mutex_);
  return states_[static_cast<int>(path)];
}

void KeyWatch::OnKeyFinding(DevicePath path, const KeyFinding& finding) {
  // Not answering, requests are refused before they reach the key: only a
  // probe finds anything about it.
  if (!answering_ && !probing_ && !finding.reached) return;
  const bool not_answering = !finding.reached && finding.error == kErrorSemTimeout;
  DevicePathState changed;
  {
    std::lock_guard lock(mutex_);
    DevicePathState& state = states_[static_cast<int>(path)];
    if (finding.error != 0) state.last_error = finding.error;
    if (finding.status_value) state.status_value = finding.status_value;
    const bool change = state.reachable != finding.reached ||
                        state.not_answering != not_answering ||
                        (!finding.reached && state.why != finding.why);
    if (!change) return;
    state.reachable = finding.reached;
    state.not_answering = not_answering;
    state.why = finding.reached ? std::string() : finding.why;
    answering_ = !states_[0].not_answering && !states_[1].not_answering;
    if (!on_change_) return;
    if (deferred_) {
      pending_.emplace_back(path, state);
      return;
    }
    changed = state;
  }
  on_change_(path, changed);
}

void KeyWatch::Publish() {
  std::vector<std::pair<DevicePath, DevicePathState>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  for (const auto& [path, state] : pending) {
    if (on_change_) on_change_(path, state);
  }
}

}  // namespace vt
