#include "device/key_finding.h"

#include <utility>

#include "platform/device_io.h"

namespace vt {

const char* DevicePathName(DevicePath path) {
  return path == DevicePath::kDriverPort ? "driver port" : "USB interface";
}

KeyFinding EndpointAbsent(const std::string& endpoint) {
  return NotReached("endpoint " + endpoint + " absent or not served");
}

KeyFinding RequestFailed(uint32_t error) {
  KeyFinding finding;
  finding.error = error;
  switch (error) {
    case kErrorDeviceNotConnected:
      finding.why = "the key went away during a request";
      break;
    case kErrorSemTimeout:
      finding.why = "the key did not answer in time";
      break;
    case kErrorFileNotFound:
    case kErrorInvalidHandle:
      finding.why = "device error " + std::to_string(error);
      break;
    default:
      finding.reached = true;  // the key answered with a failure
      break;
  }
  return finding;
}

KeyFinding Reached(std::optional<uint16_t> status_value) {
  KeyFinding finding;
  finding.reached = true;
  finding.status_value = status_value;
  return finding;
}

KeyFinding NotReached(std::string why) {
  KeyFinding finding;
  finding.why = std::move(why);
  return finding;
}

}  // namespace vt
