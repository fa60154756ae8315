// Whether the key can be reached, as each of its two paths sees it: a
// DeviceIo that passes every call to the real one and watches the outcome.
// The driver port is the "VTWINNT" endpoint; the USB interface is the
// interface class folder and its members. A path is
//   reaching the key  when the key answered its last exchange (a failure the
//                     key gives is an answer, kept as the last device error);
//   absent            when its endpoint is absent or not served, or the key
//                     went away during a request;
//   not answering     when the key took longer than the answer timeout.
//
// Probe() makes a real, harmless exchange on each path (reading the serial
// number, which needs no credentials), so the state is known at start, a key
// that goes or comes between requests is seen on the next probe, and a key
// process that still accepts connections but has stopped answering is told
// apart from one that answers.
//
// Threads: the calls of DeviceIo and Probe() come from one thread at a time
// (the key thread while the server runs). state() may be read from any thread. Changes are told to
// the change callback on the thread that made them, or, with set_publish_on_request(true), kept
// until Publish() is called on the thread that owns the callback.
//
// Ownership: borrows the inner DeviceIo, which must outlive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_io.h"

namespace vt {

enum class DevicePath { kDriverPort = 0, kUsbInterface = 1 };
inline constexpr DevicePath kDevicePaths[] = {DevicePath::kDriverPort, DevicePath::kUsbInterface};

// "driver port", "USB interface".
const char* DevicePathName(DevicePath path);

struct DevicePathState {
  std::optional<bool> reachable;         // unknown until first used or probed
  bool not_answering = false;            // unreachable because the key did not answer in time
  std::string why;                       // when unreachable
  std::optional<uint16_t> status_value;  // the last device status value the key gave
  uint32_t last_error = 0;               // the last failed request's error number, 0 if none
};

// "reaches", "absent", "not answering"; empty while unknown.
std::string DevicePathStateName(const DevicePathState& state);

class KeyWatch final : public DeviceIo {
 public:
  using ChangeCallback = std::function<void(DevicePath path, const DevicePathState& state)>;

  explicit KeyWatch(DeviceIo& inner) : inner_(inner) {}

  // Called when a path's reachability becomes known or changes.
  void set_on_change(ChangeCallback callback) { on_change_ = std::move(callback); }
  void set_publish_on_request(bool deferred) { deferred_ = deferred; }
  // Tells the change callback the changes kept since the last call.
  void Publish();

  void Probe();
  DevicePathState state(DevicePath path) const;
  // Whether the most recent request found its path unreachable (a refused
  // LOGIN is then "key not reachable", not "refused by the key").
  bool last_request_unreachable() const { return last_request_unreachable_.load(); }
  // Opens and requests so far: unchanged across a refused LOGIN, the key was
  // never asked.
  uint64_t attempts() const { return attempts_.load(); }

  DeviceHandle Open(const std::string& endpoint) override;
  bool Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
               std::span<uint8_t> out, uint32_t* error) override;
  bool Close(DeviceHandle handle) override;
  bool ListInterfaces(const std::string& class_guid, std::vector<std::string>* members) override;

 private:
  enum class Reach { kReaches, kAbsent, kNotAnswering };
  void Set(DevicePath path, Reach reach, std::string why);
  void NoteError(DevicePath path, uint32_t error);
  void NoteStatus(DevicePath path, uint16_t status_value);

  DeviceIo& inner_;
  ChangeCallback on_change_;
  bool deferred_ = false;
  mutable std::mutex mutex_;  // guards states_ and pending_
  DevicePathState states_[2];
  std::vector<std::pair<DevicePath, DevicePathState>> pending_;
  std::map<DeviceHandle, DevicePath> handles_;  // the calling thread's alone
  std::atomic<bool> last_request_unreachable_ = false;
  std::atomic<uint64_t> attempts_ = 0;
};

}  // namespace vt
