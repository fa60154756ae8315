// The key's two paths and the command families served over them, wired once:
// vtserverd and the desktop program build one of these around a DeviceIo
// (the device folder's endpoints, or the emulated key in process) and hand
// it to a KeyHandOff, which runs the families on the key thread.
//
// The layers, from the families down: the backends (DriverPort,
// UsbInterface), the gate that fails requests at once while the key does not
// answer (key_gate.h), the watch that sees what each exchange found
// (key_watch.h), the DeviceIo. Beside them the same families over no key at
// all: what the loop runs itself for requests that never reach the key, and
// for every request while the key does not answer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/driver_port.h"
#include "device/key_gate.h"
#include "device/key_watch.h"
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
        watch_(*io_),
        gate_(watch_),
        port_(gate_),
        usb_(gate_),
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
  // Both paths' requests go through it: it knows whether each reaches the key.
  KeyWatch& watch() { return watch_; }
  bool answering() const { return gate_.answering(); }
  // A real exchange on each path, past the gate; a key that answers it
  // answers again. On the thread that makes the key's requests.
  void Probe() {
    gate_.Probe([this] {
      watch_.Probe();
      return !watch_.state(DevicePath::kDriverPort).not_answering &&
             !watch_.state(DevicePath::kUsbInterface).not_answering;
    });
  }

 private:
  std::unique_ptr<DeviceIo> io_;
  KeyWatch watch_;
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
