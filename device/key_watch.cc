#include "device/key_watch.h"

#include <array>

#include "device/driver_port.h"
#include "device/usb_interface.h"

namespace vt {
namespace {

DevicePath PathOf(const std::string& endpoint) {
  return endpoint == kDriverEndpoint ? DevicePath::kDriverPort : DevicePath::kUsbInterface;
}

// Errors that say the key is not there, as opposed to a key that answered
// with a failure.
bool MeansAbsent(uint32_t error) {
  return error == kErrorDeviceNotConnected || error == kErrorFileNotFound ||
         error == kErrorInvalidHandle;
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

std::string DevicePathStateName(const DevicePathState& state) {
  if (!state.reachable) return {};
  if (*state.reachable) return "reaches";
  return state.not_answering ? "not answering" : "absent";
}

DevicePathState KeyWatch::state(DevicePath path) const {
  std::lock_guard lock(mutex_);
  return states_[static_cast<int>(path)];
}

void KeyWatch::Set(DevicePath path, Reach reach, std::string why) {
  const bool reachable = reach == Reach::kReaches;
  const bool not_answering = reach == Reach::kNotAnswering;
  last_request_unreachable_ = !reachable;
  DevicePathState changed;
  {
    std::lock_guard lock(mutex_);
    DevicePathState& state = states_[static_cast<int>(path)];
    const bool change = state.reachable != reachable || state.not_answering != not_answering ||
                        (!reachable && state.why != why);
    state.reachable = reachable;
    state.not_answering = not_answering;
    state.why = std::move(why);
    if (!change || !on_change_) return;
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

void KeyWatch::NoteError(DevicePath path, uint32_t error) {
  {
    std::lock_guard lock(mutex_);
    states_[static_cast<int>(path)].last_error = error;
  }
  if (error == kErrorSemTimeout) {
    Set(path, Reach::kNotAnswering, ErrorText(error));
  } else if (MeansAbsent(error)) {
    Set(path, Reach::kAbsent, ErrorText(error));
  } else {
    Set(path, Reach::kReaches, {});
  }
}

void KeyWatch::NoteStatus(DevicePath path, uint16_t status_value) {
  std::lock_guard lock(mutex_);
  states_[static_cast<int>(path)].status_value = status_value;
}

DeviceHandle KeyWatch::Open(const std::string& endpoint) {
  ++attempts_;
  const DevicePath path = PathOf(endpoint);
  const DeviceHandle handle = inner_.Open(endpoint);
  if (handle == kInvalidDeviceHandle) {
    Set(path, Reach::kAbsent, "endpoint " + endpoint + " absent or not served");
  } else {
    handles_[handle] = path;
  }
  return handle;
}

bool KeyWatch::Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
                       std::span<uint8_t> out, uint32_t* error) {
  ++attempts_;
  const bool ok = inner_.Control(handle, code, in, out, error);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return ok;
  const DevicePath path = it->second;
  if (!ok) {
    NoteError(path, *error);
    return ok;
  }
  // The USB records travel in two buffers, so the request is intact here;
  // the driver's answer overwrites its request, but the code says enough.
  const std::optional<uint16_t> status = path == DevicePath::kDriverPort
                                             ? DrvStatusFromExchange(code, out)
                                             : UsbStatusFromExchange(in, out);
  if (status) NoteStatus(path, *status);
  Set(path, Reach::kReaches, {});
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
    Set(DevicePath::kUsbInterface, Reach::kAbsent,
        "the interface folder " + class_guid + " cannot be read");
  } else if (members->empty()) {
    Set(DevicePath::kUsbInterface, Reach::kAbsent,
        "no member in the interface folder " + class_guid);
  }
  return ok;
}

void KeyWatch::Probe() {
  // Reading the serial number is a real exchange that needs no credentials
  // and changes nothing on the key; an endpoint that merely accepts a
  // connection (a key process that has stopped) does not pass it. Its
  // outcome reaches the states through Open and Control above.
  std::array<uint8_t, 8> serial{};
  DriverPort(*this).DrvReadSerial(serial.data());
  // Both paths lead to one key: when it just kept one waiting for the whole
  // timeout, asking on the other would only double the wait.
  if (!state(DevicePath::kDriverPort).not_answering)
    UsbInterface(*this).UsbReadSerial(serial.data());
}

}  // namespace vt
