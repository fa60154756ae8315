// The generator behind bytes 8 and 9 of every frame sent. The receiver takes
// the start block as it comes, so no cryptographic strength is needed; it only
// has to be cheap and to differ from frame to frame.
#pragma once

#include <cstdint>

namespace vt {

class FrameRandom {
 public:
  explicit FrameRandom(uint64_t seed) : state_(seed) {}
  // splitmix64, truncated to 32 bits.
  uint32_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
  }

 private:
  uint64_t state_;
};

}  // namespace vt
