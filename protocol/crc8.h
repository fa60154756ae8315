// CRC-8/MAXIM (poly 0x31 reflected, init 0, no final XOR). Running it over a
// message followed by its own check byte gives 0.
//
// Three paths compute the same value. The byte-wise table (one lookup per
// byte) is the reference the others are tested against; slicing-by-8 runs on
// any processor; carry-less multiplication needs PCLMULQDQ and is chosen at
// run time. Crc8Maxim takes the fastest one this processor has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

using Crc8Function = uint8_t (*)(const uint8_t* data, size_t size);

uint8_t Crc8Maxim(const uint8_t* data, size_t size);

// The reference: new value = table[value XOR byte].
uint8_t Crc8MaximBytewise(const uint8_t* data, size_t size);

// Eight bytes per step through eight tables. `crc` continues a running value,
// so a message may be taken in pieces.
uint8_t Crc8MaximSliced(const uint8_t* data, size_t size, uint8_t crc = 0);

// The carry-less multiplication path, or nullptr when this processor lacks it.
Crc8Function Crc8MaximClmul();

// The path Crc8Maxim uses ("clmul" or "sliced"), for benchmark labels.
const char* Crc8MaximPathName();

}  // namespace vt
