// CRC-8/MAXIM (poly 0x31 reflected, init 0, no final XOR), one table lookup per
// byte. Running it over a message followed by its own check byte gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

uint8_t Crc8Maxim(const uint8_t* data, size_t size);

}  // namespace vt
