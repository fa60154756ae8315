// The CRC-8/MAXIM tables, built at compile time. Bits are taken least
// significant first, so the polynomial 0x31 appears reflected as 0x8C.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vt {

inline constexpr uint8_t kCrc8ReflectedPoly = 0x8C;

// kCrc8Slices[k][b]: the CRC of byte b followed by k zero bytes. Slice 0 is
// the classic byte-wise table.
inline constexpr size_t kCrc8SliceCount = 8;
using Crc8Slices = std::array<std::array<uint8_t, 256>, kCrc8SliceCount>;

constexpr Crc8Slices MakeCrc8Slices() {
  Crc8Slices slices{};
  for (size_t i = 0; i < 256; ++i) {
    auto crc = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint8_t>((crc & 1) ? (crc >> 1) ^ kCrc8ReflectedPoly : crc >> 1);
    }
    slices[0][i] = crc;
  }
  // One more zero byte after the value v: v becomes table[v].
  for (size_t k = 1; k < kCrc8SliceCount; ++k) {
    for (size_t i = 0; i < 256; ++i) slices[k][i] = slices[0][slices[k - 1][i]];
  }
  return slices;
}

inline constexpr Crc8Slices kCrc8Slices = MakeCrc8Slices();

}  // namespace vt
