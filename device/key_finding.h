// What one step between a backend and the key found, told by the backend
// that took it, the only one that knows: whether its path reached the key
// (an answer counts, a refusal too), the error number of a request that
// failed and the device status value the key gave. The key watch
// (key_watch.h) keeps these per path for the operator; the command families
// ask their backend whether the key was reached, to say why a LOGIN was
// refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vt {

enum class DevicePath { kDriverPort = 0, kUsbInterface = 1 };
inline constexpr DevicePath kDevicePaths[] = {DevicePath::kDriverPort, DevicePath::kUsbInterface};

// "driver port", "USB interface".
const char* DevicePathName(DevicePath path);

struct KeyFinding {
  bool reached = false;
  std::string why;                       // when not reached, in words
  uint32_t error = 0;                    // a failed request's error number; 0: none failed
  std::optional<uint16_t> status_value;  // the key gave its device status value
};

// The endpoint could not be opened: the key is absent or not served.
KeyFinding EndpointAbsent(const std::string& endpoint);
// A request failed with `error`: the path reached the key unless the error
// says the key went away or did not answer.
KeyFinding RequestFailed(uint32_t error);
// The key answered a request, or its endpoint opened.
KeyFinding Reached(std::optional<uint16_t> status_value = std::nullopt);
KeyFinding NotReached(std::string why);

class KeyObserver {
 public:
  virtual ~KeyObserver() = default;
  virtual void OnKeyFinding(DevicePath path, const KeyFinding& finding) = 0;
};

// A backend's side: passes each finding on and remembers whether the last
// one reached the key. Borrows the observer (may be null), which must outlive it.
class KeyReporter {
 public:
  KeyReporter(DevicePath path, KeyObserver* observer) : path_(path), observer_(observer) {}

  void Report(const KeyFinding& finding) {
    reached_ = finding.reached;
    if (observer_ != nullptr) observer_->OnKeyFinding(path_, finding);
  }
  bool reached() const { return reached_; }

 private:
  DevicePath path_;
  KeyObserver* observer_;
  bool reached_ = false;
};

}  // namespace vt
