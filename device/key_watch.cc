#include "device/key_watch.h"

#include <chrono>

#include "device/driver_port.h"
#include "device/usb_interface.h"

namespace vt {
namespace {

DevicePath PathOf(const std::string& endpoint) {
  return endpoint == kDriverEndpoint ? DevicePath::kDriverPort : DevicePath::kUsbInterface;
}

// Errors that say the key is not there, as opposed to a key that answered
// with a failure.
bool MeansUnreachable(uint32_t error) {
  return error == kErrorDeviceNotConnected || error == kErrorSemTimeout ||
         error == kErrorFileNotFound || error == kErrorInvalidHandle;
}

std::string ErrorText(uint32_t error) {
  switch (error) {
    case kErrorDeviceNotConnected:
      return "the key went away during a request";
    case kErrorSemTimeout:
      return "the key did not answer in time";
    default:
      return "device error " + std::to_string(error);
  }
}

}  // namespace

const char* DevicePathName(DevicePath path) {
  return path == DevicePath::kDriverPort ? "driver port" : "USB interface";
}

void KeyWatch::Set(DevicePath path, bool reachable, std::string why) {
  DevicePathState& state = states_[static_cast<int>(path)];
  const bool changed = state.reachable != reachable || (!reachable && state.why != why);
  state.reachable = reachable;
  state.why = std::move(why);
  last_request_unreachable_ = !reachable;
  if (changed && on_change_) on_change_(path, state);
}

void KeyWatch::Reached(DevicePath path) { Set(path, true, {}); }

void KeyWatch::Unreachable(DevicePath path, std::string why) { Set(path, false, std::move(why)); }

DeviceHandle KeyWatch::Open(const std::string& endpoint) {
  ++attempts_;
  const DevicePath path = PathOf(endpoint);
  const DeviceHandle handle = inner_.Open(endpoint);
  if (handle == kInvalidDeviceHandle) {
    Unreachable(path, "endpoint " + endpoint + " absent or not served");
  } else {
    handles_[handle] = path;
  }
  return handle;
}

bool KeyWatch::Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
                       std::span<uint8_t> out, uint32_t* error) {
  ++attempts_;
  const auto started = std::chrono::steady_clock::now();
  const bool ok = inner_.Control(handle, code, in, out, error);
  transaction_durations_.Record(std::chrono::steady_clock::now() - started);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return ok;
  const DevicePath path = it->second;
  DevicePathState& state = states_[static_cast<int>(path)];
  if (!ok) {
    state.last_error = *error;
    if (MeansUnreachable(*error)) {
      Unreachable(path, ErrorText(*error));
    } else {
      Reached(path);
    }
    return ok;
  }
  // The USB records travel in two buffers, so the request is intact here;
  // the driver's answer overwrites its request, but the code says enough.
  const std::optional<uint16_t> status = path == DevicePath::kDriverPort
                                             ? DrvStatusFromExchange(code, out)
                                             : UsbStatusFromExchange(in, out);
  if (status) state.status_value = status;
  Reached(path);
  return ok;
}

bool KeyWatch::Close(DeviceHandle handle) {
  const bool closed = inner_.Close(handle);
  if (closed) handles_.erase(handle);
  return closed;
}

bool KeyWatch::ListInterfaces(const std::string& class_guid, std::vector<std::string>* members) {
  ++attempts_;
  const bool ok = inner_.ListInterfaces(class_guid, members);
  if (!ok) {
    Unreachable(DevicePath::kUsbInterface,
                "the interface folder " + class_guid + " cannot be read");
  } else if (members->empty()) {
    Unreachable(DevicePath::kUsbInterface, "no member in the interface folder " + class_guid);
  }
  return ok;
}

void KeyWatch::Probe() {
  // Opening an endpoint reaches the key without asking it anything, so the
  // probe leaves no device error behind (every request needs credentials).
  auto open_and_close = [this](const std::string& endpoint) {
    const DeviceHandle handle = Open(endpoint);
    if (handle == kInvalidDeviceHandle) return;
    Reached(handles_[handle]);
    Close(handle);
  };
  open_and_close(kDriverEndpoint);
  std::vector<std::string> members;
  if (ListInterfaces(kUsbInterfaceClassGuid, &members) && !members.empty()) {
    open_and_close(members.front());
  }
}

}  // namespace vt
