// Whether the key can be reached, as each of its two paths sees it, kept
// from what the backends tell of each step (key_finding.h). The driver port
// is the "VTWINNT" endpoint; the USB interface is the interface class folder
// and its members. A path is unreachable when its endpoint is absent or not
// served, or when the key went away or did not answer in time; a request the
// key answers with a failure leaves it reachable and is kept as the last
// device error.
//
// The backends' probes (DrvProbe, UsbProbe) open each endpoint and close it
// again, so the state is known at start and a key that goes or comes between
// requests is seen on the next probe.
//
// One thread: the backends' own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/key_finding.h"

namespace vt {

struct DevicePathState {
  std::optional<bool> reachable;         // unknown until first used or probed
  std::string why;                       // when unreachable
  std::optional<uint16_t> status_value;  // the last device status value the key gave
  uint32_t last_error = 0;               // the last failed request's error number, 0 if none
};

class KeyWatch final : public KeyObserver {
 public:
  using ChangeCallback = std::function<void(DevicePath path, const DevicePathState& state)>;

  // Called when a path's reachability becomes known or changes.
  void set_on_change(ChangeCallback callback) { on_change_ = std::move(callback); }
  const DevicePathState& state(DevicePath path) const { return states_[static_cast<int>(path)]; }

  void OnKeyFinding(DevicePath path, const KeyFinding& finding) override;

 private:
  ChangeCallback on_change_;
  DevicePathState states_[2];
};

}  // namespace vt
