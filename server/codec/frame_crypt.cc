// The body cipher. Counter, key and the plain copy of a block live on the
// stack; the caller's bytes are the only memory touched, so a frame costs no
// allocation.
#include "server/codec/frame_crypt.h"

#include <cstring>

#include "server/codec/aes128.h"

namespace vt {
namespace {

// A 128-bit little-endian increment; the carry out of byte 15 is dropped.
void IncrementCounter(uint8_t* counter) {
  for (size_t i = 0; i < kAesBlockSize; ++i) {
    if (++counter[i] != 0) return;
  }
}

}  // namespace

void FrameCryptWith(const Aes128Ops& aes, uint8_t* data, int count, const uint8_t* start,
                    CryptDirection direction) {
  if (count <= 0) return;
  alignas(16) uint8_t counter[kAesBlockSize];
  alignas(16) uint8_t key[kAesBlockSize];
  alignas(16) uint8_t plain[kAesBlockSize];
  std::memcpy(counter, start, kAesBlockSize);
  std::memcpy(key, start, kAesBlockSize);

  const size_t blocks = static_cast<size_t>(count) / kAesBlockSize;
  const size_t tail = static_cast<size_t>(count) % kAesBlockSize;
  for (size_t n = 0; n < blocks; ++n) {
    uint8_t* block = data + n * kAesBlockSize;
    IncrementCounter(counter);
    if (direction == CryptDirection::kEncipher) {
      std::memcpy(plain, block, kAesBlockSize);
      aes.encrypt_with_key(key, plain, block);
    } else {
      aes.decrypt_with_key(key, block, block);
      std::memcpy(plain, block, kAesBlockSize);
    }
    // The next block's key depends on this block's plain text: the chain
    // can only run front to back.
    for (size_t i = 0; i < kAesBlockSize; ++i) key[i] = counter[i] ^ plain[i];
  }

  if (tail > 0) {
    // The tail's keystream is the same in both directions and leaves the
    // counter and the key alone.
    alignas(16) uint8_t stream[kAesBlockSize];
    std::memset(stream, static_cast<int>(tail), kAesBlockSize);
    aes.encrypt_with_key(key, stream, stream);
    uint8_t* bytes = data + blocks * kAesBlockSize;
    for (size_t i = 0; i < tail; ++i) bytes[i] ^= stream[i];
  }
}

void FrameCrypt(uint8_t* data, int count, const uint8_t* start, CryptDirection direction) {
  FrameCryptWith(Aes128Best(), data, count, start, direction);
}

}  // namespace vt
