// The access identifier as the key compares it: the bytes given up to the
// first zero byte, at most 8, then zero bytes to 8 (its zero-filled form).
// Both backends put it into their requests in this form, and the command
// families keep it in this form in their session records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vt {

// `id`: up to 8 bytes, ending at a zero byte or after 8 bytes; null for none.
inline std::array<uint8_t, 8> ZeroFilledId(const uint8_t* id) {
  std::array<uint8_t, 8> filled{};
  for (size_t i = 0; id != nullptr && i < filled.size() && id[i] != 0; ++i) filled[i] = id[i];
  return filled;
}

}  // namespace vt
