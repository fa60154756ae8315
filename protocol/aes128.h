// AES-128 as FIPS-197 defines it: byte 0 of key and block is the standard's
// first input byte. Two implementations sit behind one table of functions: a
// portable one (lookup tables) and one on the processor's AES instructions.
// Both are exposed by name so tests can hold each to the standard's vectors;
// the body cipher takes Aes128Best(), chosen once at run time.
//
// The body cipher changes its key with every block, so besides the classic
// "expand once, then cipher" pair each path offers a one-shot that expands a
// key and ciphers one block with it, keeping the schedule where it is cheapest
// (registers for the AES-instruction path). Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame_crypt.h"

namespace vt {

inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kAesKeySize = 16;
inline constexpr int kAesRounds = 10;

// The expanded key: round keys 0..10 as FIPS-197's w[0..43], four bytes each,
// in the standard's byte order (round key i is bytes[16*i .. 16*i+15]).
struct Aes128Schedule {
  alignas(16) uint8_t bytes[(kAesRounds + 1) * kAesBlockSize];
};

// One implementation. Every pointer is set; in and out may be the same block.
struct Aes128Ops {
  const char* name;  // "portable" or "aes-ni", for test and benchmark labels
  void (*expand_key)(const uint8_t* key, Aes128Schedule* schedule);
  void (*encrypt)(const Aes128Schedule& schedule, const uint8_t* in, uint8_t* out);
  void (*decrypt)(const Aes128Schedule& schedule, const uint8_t* in, uint8_t* out);
  // Expands `key` and enciphers (deciphers) one block with it.
  void (*encrypt_with_key)(const uint8_t* key, const uint8_t* in, uint8_t* out);
  void (*decrypt_with_key)(const uint8_t* key, const uint8_t* in, uint8_t* out);
  // The whole body cipher on this path (FrameCrypt's contract), its loop
  // compiled together with the block functions.
  void (*body_cipher)(uint8_t* data, int count, const uint8_t* start, CryptDirection direction);
};

// Always available.
const Aes128Ops& Aes128Portable();

// The AES-instruction path, or nullptr when this processor lacks it.
const Aes128Ops* Aes128Ni();

// The fastest path this processor has; decided on first use and then fixed.
const Aes128Ops& Aes128Best();

}  // namespace vt
