// The body cipher's entry points. The loop itself lives in
// frame_crypt_loop.h, compiled into each AES-128 path's file.
#include "protocol/frame_crypt.h"

#include "protocol/aes128.h"

namespace vt {

void FrameCryptWith(const Aes128Ops& aes, uint8_t* data, int count, const uint8_t* start,
                    CryptDirection direction) {
  aes.body_cipher(data, count, start, direction);
}

void FrameCrypt(uint8_t* data, int count, const uint8_t* start, CryptDirection direction) {
  Aes128Best().body_cipher(data, count, start, direction);
}

}  // namespace vt
