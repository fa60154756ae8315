// The composite value STATUS answers in both families: the device status
// value in bits 8..23 and the session table's row count, cut to 8 bits, below.
#pragma once

#include <cstdint>

namespace vt {

inline int32_t CompositeStatus(uint16_t device_status, int rows) {
  return static_cast<int32_t>((static_cast<uint32_t>(device_status) << 8) |
                              (static_cast<uint32_t>(rows) & 0xFF));
}

}  // namespace vt
