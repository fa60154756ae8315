#include "server/access_key.h"

#include "platform/byte_order.h"
#include "server/command_codes.h"

namespace vt {

AccessKey ReadAccessKey(const FrameBuffer& frame) {
  AccessKey key;
  key.code = LoadLe16(&frame[kAccessCodeOffset]);
  for (size_t i = 0; i < kAccessIdSize; ++i) {
    uint8_t byte = frame[kAccessIdOffset + i];
    if (byte == 0) break;  // the rest stays zero
    key.id[i] = byte;
  }
  return key;
}

}  // namespace vt
