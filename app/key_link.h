// The hardware key as the desktop program reaches it: the key's endpoints in
// the device folder (VTSERVER_DEVICE_DIR, default /run/vtkey). An absent
// endpoint is a key that is not attached; the server runs all the same.
#pragma once

#include <memory>

#include "platform/device_io.h"

namespace vt {

std::unique_ptr<DeviceIo> MakeDeviceIo();

}  // namespace vt
