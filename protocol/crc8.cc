#include "protocol/crc8.h"

#include <cstring>

#include "protocol/crc8_tables.h"

namespace vt {

uint8_t Crc8MaximBytewise(const uint8_t* data, size_t size) {
  const auto& table = kCrc8Slices[0];
  uint8_t crc = 0;
  for (size_t i = 0; i < size; ++i) crc = table[crc ^ data[i]];
  return crc;
}

uint8_t Crc8MaximSliced(const uint8_t* data, size_t size, uint8_t crc) {
  const Crc8Slices& t = kCrc8Slices;
  // The running value joins the first byte of each group; every byte then
  // contributes its CRC followed by as many zero bytes as come after it.
  for (; size >= 8; data += 8, size -= 8) {
    uint8_t b[8];
    std::memcpy(b, data, 8);
    crc = static_cast<uint8_t>(t[7][crc ^ b[0]] ^ t[6][b[1]] ^ t[5][b[2]] ^ t[4][b[3]] ^
                               t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]]);
  }
  for (size_t i = 0; i < size; ++i) crc = t[0][crc ^ data[i]];
  return crc;
}

namespace {

Crc8Function Best() {
  static const Crc8Function best = [] {
    Crc8Function clmul = Crc8MaximClmul();
    return clmul != nullptr ? clmul : +[](const uint8_t* data, size_t size) {
      return Crc8MaximSliced(data, size);
    };
  }();
  return best;
}

}  // namespace

uint8_t Crc8Maxim(const uint8_t* data, size_t size) { return Best()(data, size); }

const char* Crc8MaximPathName() { return Crc8MaximClmul() != nullptr ? "clmul" : "sliced"; }

}  // namespace vt
