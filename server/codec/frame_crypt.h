// The body cipher: a chaining mode over AES-128 in which every 16-byte block is
// enciphered under its own key, made from a little-endian counter and the plain
// text of the block before it; a tail of 1..15 bytes is XORed with a keystream
// block. Nothing carries over from one frame to the next.
#pragma once

#include <cstdint>

namespace vt {

enum class CryptDirection { kEncipher, kDecipher };

// Enciphers or deciphers `count` bytes at `data` in place, starting from the 16
// bytes at `start`. A count of 0 or less changes nothing.
void FrameCrypt(uint8_t* data, int count, const uint8_t* start, CryptDirection direction);

}  // namespace vt
