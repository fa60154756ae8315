// Whether the key can be reached, as each of its two paths sees it, kept
// from what the backends tell of each step (key_finding.h). The driver port
// is the "VTWINNT" endpoint; the USB interface is the interface class folder
// and its members. A path
//   reaches the key  when the key answered its last step (a failure the key
//                    gives is an answer, kept as the last device error);
//   is absent        when its endpoint is absent or not served, or the key
//                    went away during a request;
//   does not answer  when the key took longer than the answer timeout.
//
// While a path does not answer, the key counts as not answering
// (answering() is false): the gate (key_gate.h) then fails every request at
// once, and what those refusals find changes nothing here. Only a probe
// (set_probing) is heard: its real exchange with the key tells whether it
// answers again, or is now absent.
//
// The backends' probes (DrvProbe, UsbProbe) read the key's serial number,
// which needs no credentials and changes nothing, so the state is known at
// start, a key that goes or comes between requests is seen on the next
// probe, and a key process that still accepts connections but has stopped
// is not taken for one that answers.
//
// Threads: findings come from one thread at a time (the key thread while the
// server runs); state() and answering() may be read from any thread. Changes
// go to the change callback on the thread that found them, or, with
// set_publish_on_request(true), wait for Publish() on the callback's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/key_finding.h"
#include "platform/duration_histogram.h"

namespace vt {

struct DevicePathState {
  std::optional<bool> reachable;         // unknown until first used or probed
  bool not_answering = false;            // unreachable: the key did not answer in time
  std::string why;                       // when unreachable
  std::optional<uint16_t> status_value;  // the last device status value the key gave
  uint32_t last_error = 0;               // the last failed request's error number, 0 if none
};

// "reaches", "absent", "not answering"; empty while unknown.
std::string DevicePathStateName(const DevicePathState& state);

class KeyWatch final : public KeyObserver {
 public:
  using ChangeCallback = std::function<void(DevicePath path, const DevicePathState& state)>;

  // Called when a path's reachability becomes known or changes.
  void set_on_change(ChangeCallback callback) { on_change_ = std::move(callback); }
  void set_publish_on_request(bool deferred) { deferred_ = deferred; }
  // Tells the change callback the changes kept since the last call.
  void Publish();

  DevicePathState state(DevicePath path) const;
  bool answering() const { return answering_.load(); }
  void set_probing(bool probing) { probing_ = probing; }

  void OnKeyFinding(DevicePath path, const KeyFinding& finding) override;

  // How long each request to the key took, answered or not (recorded by
  // TimedDeviceIo). Safe to record and read from any thread.
  DurationHistogram& transaction_durations() { return transaction_durations_; }
  const DurationHistogram& transaction_durations() const { return transaction_durations_; }

 private:
  ChangeCallback on_change_;
  bool deferred_ = false;
  bool probing_ = false;      // the finding thread's alone
  mutable std::mutex mutex_;  // guards states_ and pending_
  DevicePathState states_[2];
  std::vector<std::pair<DevicePath, DevicePathState>> pending_;
  std::atomic<bool> answering_ = true;
  DurationHistogram transaction_durations_;
};

}  // namespace vt
