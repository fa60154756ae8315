// The command set (codes 100..114), served through the key's driver port.
#pragma once

#include "device/driver_port.h"
#include "server/frame_handler.h"

namespace vt {

class CommandSet final : public FrameHandler {
 public:
  explicit CommandSet(DriverPort& port) : port_(port) {}
  void Handle(CommandSession& session) override;

 private:
  DriverPort& port_;
};

}  // namespace vt
