#include "device/key_watch.h"

namespace vt {

void KeyWatch::OnKeyFinding(DevicePath path, const KeyFinding& finding) {
  DevicePathState& state = states_[static_cast<int>(path)];
  if (finding.error != 0) state.last_error = finding.error;
  if (finding.status_value) state.status_value = finding.status_value;
  const bool changed =
      state.reachable != finding.reached || (!finding.reached && state.why != finding.why);
  if (!changed) return;
  state.reachable = finding.reached;
  state.why = finding.reached ? std::string() : finding.why;
  if (on_change_) on_change_(path, state);
}

}  // namespace vt
