// Private to the codec: the body cipher's loop, written once and instantiated
// inside each AES-128 path's own file. The decipher direction is one long
// dependency chain (a block's key needs the plain text of the block before
// it), so the AES-instruction path must keep counter, key and block in
// registers from block to block instead of passing bytes through memory.
//
// A Cipher provides:
//   using Block                              a 16-byte value
//   Block Load(const uint8_t*)               / void Store(uint8_t*, Block)
//   Block Counter(uint64_t lo, uint64_t hi)  the little-endian 128-bit number
//   Block Xor(Block, Block)
//   Block Fill(uint8_t value)                16 bytes of `value`
//   Block EncryptWithKey(Block key, Block)   / Block DecryptWithKey(Block key, Block)
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"
#include "protocol/frame_crypt.h"

namespace vt::internal {

template <typename Cipher>
void RunFrameCrypt(uint8_t* data, int count, const uint8_t* start, CryptDirection direction) {
  using Block = typename Cipher::Block;
  if (count <= 0) return;
  uint64_t counter_lo = LoadLe64(start);
  uint64_t counter_hi = LoadLe64(start + 8);
  Block key = Cipher::Load(start);

  const size_t blocks = static_cast<size_t>(count) / 16;
  const size_t tail = static_cast<size_t>(count) % 16;
  for (size_t n = 0; n < blocks; ++n) {
    uint8_t* at = data + 16 * n;
    // 128-bit little-endian increment; the carry out of the top is dropped.
    if (++counter_lo == 0) ++counter_hi;
    const Block in = Cipher::Load(at);
    Block plain;
    if (direction == CryptDirection::kEncipher) {
      plain = in;
      Cipher::Store(at, Cipher::EncryptWithKey(key, in));
    } else {
      plain = Cipher::DecryptWithKey(key, in);
      Cipher::Store(at, plain);
    }
    key = Cipher::Xor(Cipher::Counter(counter_lo, counter_hi), plain);
  }

  if (tail > 0) {
    // Same keystream in both directions; counter and key stay as they are.
    uint8_t stream[16];
    Cipher::Store(stream, Cipher::EncryptWithKey(key, Cipher::Fill(static_cast<uint8_t>(tail))));
    uint8_t* at = data + 16 * blocks;
    for (size_t i = 0; i < tail; ++i) at[i] ^= stream[i];
  }
}

}  // namespace vt::internal
