// The body cipher: a chaining mode over AES-128 in which every 16-byte block is
// enciphered under its own key, made from a little-endian counter and the plain
// text of the block before it; a tail of 1..15 bytes is XORed with a keystream
// block. Nothing carries over from one frame to the next.
#pragma once

#include <cstdint>

namespace vt {

struct Aes128Ops;

enum class CryptDirection { kEncipher, kDecipher };

// Enciphers or deciphers `count` bytes at `data` in place, starting from the 16
// bytes at `start`. A count of 0 or less changes nothing.
// Uses the fastest AES-128 path this processor has.
void FrameCrypt(uint8_t* data, int count, const uint8_t* start, CryptDirection direction);

// The same on a named AES-128 path, so tests and benchmarks can hold each path
// to the same results.
void FrameCryptWith(const Aes128Ops& aes, uint8_t* data, int count, const uint8_t* start,
                    CryptDirection direction);

}  // namespace vt
