// CRC-8/MAXIM through a table generated at compile time: the reflected
// polynomial 0x31 is 0x8C when bits are taken least significant first.
#include "server/codec/crc8.h"

#include <array>

namespace vt {
namespace {

constexpr std::array<uint8_t, 256> MakeCrc8Table() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint8_t crc = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint8_t>((crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kCrc8Table = MakeCrc8Table();

}  // namespace

uint8_t Crc8Maxim(const uint8_t* data, size_t size) {
  uint8_t crc = 0;
  for (size_t i = 0; i < size; ++i) crc = kCrc8Table[crc ^ data[i]];
  return crc;
}

}  // namespace vt
