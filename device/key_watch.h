// Whether the key can be reached, as each of its two paths sees it: a
// DeviceIo that passes every call to the real one and watches the outcome.
// The driver port is the "VTWINNT" endpoint; the USB interface is the
// interface class folder and its members. A path is unreachable when its
// endpoint is absent or not served, or when the key went away or did not
// answer in time; a request the key answers with a failure leaves it
// reachable and is kept as the last device error.
//
// Probe() opens each path's endpoint and closes it again (every request to
// the key needs credentials), so the state is known at start and
// a key that goes or comes between requests is seen on the next probe.
//
// Ownership: borrows the inner DeviceIo, which must outlive it. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/duration_histogram.h"

namespace vt {

enum class DevicePath { kDriverPort = 0, kUsbInterface = 1 };
inline constexpr DevicePath kDevicePaths[] = {DevicePath::kDriverPort, DevicePath::kUsbInterface};

// "driver port", "USB interface".
const char* DevicePathName(DevicePath path);

struct DevicePathState {
  std::optional<bool> reachable;         // unknown until first used or probed
  std::string why;                       // when unreachable
  std::optional<uint16_t> status_value;  // the last device status value the key gave
  uint32_t last_error = 0;               // the last failed request's error number, 0 if none
};

class KeyWatch final : public DeviceIo {
 public:
  using ChangeCallback = std::function<void(DevicePath path, const DevicePathState& state)>;

  explicit KeyWatch(DeviceIo& inner) : inner_(inner) {}

  // Called when a path's reachability becomes known or changes.
  void set_on_change(ChangeCallback callback) { on_change_ = std::move(callback); }
  void Probe();
  const DevicePathState& state(DevicePath path) const { return states_[static_cast<int>(path)]; }
  // Whether the most recent request found its path unreachable (a refused
  // LOGIN is then "key not reachable", not "refused by the key").
  bool last_request_unreachable() const { return last_request_unreachable_; }
  // Opens and requests so far: unchanged across a refused LOGIN, the key was
  // never asked.
  uint64_t attempts() const { return attempts_; }
  // How long each request to the key took, answered or not. Safe to read
  // from any thread (see duration_histogram.h).
  const DurationHistogram& transaction_durations() const { return transaction_durations_; }

  DeviceHandle Open(const std::string& endpoint) override;
  bool Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
               std::span<uint8_t> out, uint32_t* error) override;
  bool Close(DeviceHandle handle) override;
  bool ListInterfaces(const std::string& class_guid, std::vector<std::string>* members) override;

 private:
  void Reached(DevicePath path);
  void Unreachable(DevicePath path, std::string why);
  void Set(DevicePath path, bool reachable, std::string why);

  DeviceIo& inner_;
  ChangeCallback on_change_;
  DevicePathState states_[2];
  std::map<DeviceHandle, DevicePath> handles_;
  bool last_request_unreachable_ = false;
  uint64_t attempts_ = 0;
  DurationHistogram transaction_durations_;
};

}  // namespace vt
