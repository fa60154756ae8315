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
        watch_(*io_),
        port_(watch_),
        usb_(watch_),
        command_set_(port_),
        legacy_(usb_) {}

  FrameHandler* command_set() { return &command_set_; }
  FrameHandler* legacy() { return &legacy_; }
  DeviceIo& io() { return *io_; }
  // Both paths' requests go through it: it knows whether each reaches the key.
  KeyWatch& watch() { return watch_; }

 private:
  std::unique_ptr<DeviceIo> io_;
  KeyWatch watch_;
  DriverPort port_;
  UsbInterface usb_;
  CommandSet command_set_;
  LegacyCommandSet legacy_;
};

}  // namespace vt
