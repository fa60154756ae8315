/*
 * Picks login fields out of a request at fixed offsets; fields past a short request's length read
 * as zero once OpenFrame has run.
 */
#include "server/access_key.h"

#include "device/zero_filled_id.h"
#include "platform/byte_order.h"
#include "protocol/command_codes.h"

namespace vt {

AccessKey ReadAccessKey(const FrameBuffer& frame) {
  AccessKey key;
  key.code = LoadLe16(&frame[kAccessCodeOffset]);
  key.id = ZeroFilledId(&frame[kAccessIdOffset]);
  return key;
}

std::string LoginClientName(const FrameBuffer& frame) {
  const uint8_t* name = &frame[kClientNameOffset];
  // A full 16-byte name has no terminating zero.
  size_t size = 0;
  while (size < kClientNameSize && name[size] != 0) ++size;
  return std::string(reinterpret_cast<const char*>(name), size);
}

}  // namespace vt
