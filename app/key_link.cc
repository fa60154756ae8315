/*
 * Reaches the key through a SocketDeviceIo on the default device folder.
 */
#include "app/key_link.h"

#include "platform/device_io_socket.h"

namespace vt {

std::unique_ptr<DeviceIo> MakeDeviceIo() {
  return std::make_unique<SocketDeviceIo>(SocketDeviceIo::DefaultDeviceDir());
}

}  // namespace vt
