// The key's two paths and the command families served over them, wired once:
// vtserverd and the desktop program build one of these around a DeviceIo
// (the device folder's endpoints, or the emulated key in process) and hand
// it to a KeyHandOff, which runs the families on the key thread (tests and
// tools may hand the families to SessionServer::SetHandlers instead).
//
// The layers, from the families down: the backends (DriverPort,
// UsbInterface), which tell the watch what each step found (key_watch.h);
// the gate that fails requests at once while the key does not answer
// (key_gate.h); the DeviceIo. Beside them the same families over no key at
// all: what the loop runs itself for requests that never reach the key, and
// for every request while the key does not answer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/driver_port.h"
#include "device/key_gate.h"
#include "device/key_watch.h"
#include "device/timed_device_io.h"
#include "device/usb_interface.h"
#include "platform/device_io.h"
#include "protocol/command_rows.h"
#include "server/command_set.h"
#include "server/legacy_command_set.h"

namespace vt {

// A key that is not attached: no endpoint opens, the class lists no member.
class NoKeyIo final : public DeviceIo {
 public:
  DeviceHandle Open(const std::string&) override { return kInvalidDeviceHandle; }
  bool Control(DeviceHandle, uint32_t, std::span<const uint8_t>, std::span<uint8_t>,
               uint32_t* error) override {
    *error = kErrorInvalidHandle;
    return false;
  }
  bool Close(DeviceHandle) override { return false; }
  bool ListInterfaces(const std::string&, std::vector<std::string>* members) override {
    members->clear();
    return true;
  }
};

class KeyServices {
 public:
  explicit KeyServices(std::unique_ptr<DeviceIo> io)
      : io_(std::move(io)),
        timed_io_(*io_, watch_.transaction_durations()),
        gate_(timed_io_, watch_),
        port_(gate_, &watch_),
        usb_(gate_, &watch_),
        command_set_(port_),
        legacy_(usb_),
        no_key_port_(no_key_),
        no_key_usb_(no_key_),
        no_key_command_set_(no_key_port_),
        no_key_legacy_(no_key_usb_) {}

  FrameHandler* command_set() { return &command_set_; }
  FrameHandler* legacy() { return &legacy_; }
  FrameHandler* family(Family family) {
    return family == Family::kLegacy ? legacy() : command_set();
  }
  // The same commands over no key: they never reach the device.
  FrameHandler* no_key_family(Family family) {
    return family == Family::kLegacy ? static_cast<FrameHandler*>(&no_key_legacy_)
                                     : &no_key_command_set_;
  }
  DeviceIo& io() { return *io_; }
  KeyGate& gate() { return gate_; }
  // Told by both paths what each step found: whether each reaches the key.
  KeyWatch& watch() { return watch_; }
  // False while the key does not answer: requests then fail at once.
  bool answering() const { return watch_.answering(); }
  // A real, harmless exchange on each path (the serial number), past the
  // gate: at start and now and then, so that a key that goes, comes, stops
  // or starts answering again is seen between requests. On the thread that
  // makes the key's requests.
  void Probe() {
    gate_.Probe([this] {
      port_.DrvProbe();
      // Both paths lead to one key: when it just kept one waiting for the
      // whole timeout, asking on the other would only double the wait.
      if (!watch_.state(DevicePath::kDriverPort).not_answering) usb_.UsbProbe();
    });
  }

 private:
  std::unique_ptr<DeviceIo> io_;
  KeyWatch watch_;
  // A transaction the gate refuses at once is not timed.
  TimedDeviceIo timed_io_;
  KeyGate gate_;
  DriverPort port_;
  UsbInterface usb_;
  CommandSet command_set_;
  LegacyCommandSet legacy_;
  NoKeyIo no_key_;
  DriverPort no_key_port_;
  UsbInterface no_key_usb_;
  CommandSet no_key_command_set_;
  LegacyCommandSet no_key_legacy_;
};

}  // namespace vt
