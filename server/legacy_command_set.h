// The legacy command set (codes 0..14), served through the key's USB interface.
#pragma once

#include "device/usb_interface.h"
#include "server/frame_handler.h"

namespace vt {

class LegacyCommandSet final : public FrameHandler {
 public:
  explicit LegacyCommandSet(UsbInterface& usb) : usb_(usb) {}
  void Handle(CommandSession& session) override;

 private:
  UsbInterface& usb_;
};

}  // namespace vt
