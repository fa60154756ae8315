// The key's two paths and the command families served over them, wired once:
// vtserverd and the desktop program build one of these around a DeviceIo
// (the device folder's endpoints, or the emulated key in process) and hand
// its families to SessionServer::SetHandlers.
#pragma once

#include <memory>

#include "device/driver_port.h"
#include "device/key_watch.h"
#include "device/usb_interface.h"
#include "platform/device_io.h"
#include "server/command_set.h"
#include "server/legacy_command_set.h"

namespace vt {

class KeyServices {
 public:
  explicit KeyServices(std::unique_ptr<DeviceIo> io)
      : io_(std::move(io)),
        port_(*io_, &watch_),
        usb_(*io_, &watch_),
        command_set_(port_),
        legacy_(usb_) {}

  FrameHandler* command_set() { return &command_set_; }
  FrameHandler* legacy() { return &legacy_; }
  DeviceIo& io() { return *io_; }
  // Told by both paths what each step found: whether each reaches the key.
  KeyWatch& watch() { return watch_; }
  // Whether each path reaches the key, without asking it anything: at start
  // and now and then, so that a key that goes or comes is seen between requests.
  void Probe() {
    port_.DrvProbe();
    usb_.UsbProbe();
  }

 private:
  std::unique_ptr<DeviceIo> io_;
  KeyWatch watch_;
  DriverPort port_;
  UsbInterface usb_;
  CommandSet command_set_;
  LegacyCommandSet legacy_;
};

}  // namespace vt
