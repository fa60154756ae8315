// Request bodies from offset 32 on, as clients lay them out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/key_settings.h"
#include "platform/byte_order.h"

namespace vt::test {

// LOGIN and VERIFY: the client name (16 bytes), the access code at 48 and the
// access identifier (8 bytes) at 50; longer names and identifiers are cut.
inline std::vector<uint8_t> LoginFields(const std::string& name,
                                        const std::string& id = kDemoIdentifier,
                                        uint16_t code = kDemoAccessCode) {
  std::vector<uint8_t> fields(26, 0);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 16), fields.begin());
  StoreLe16(&fields[16], code);
  std::copy_n(id.begin(), std::min<size_t>(id.size(), 8), fields.begin() + 18);
  return fields;
}

// READ and WRITE: START (16-bit) at 32, COUNT (16-bit) at 36, then `data` from 40.
inline std::vector<uint8_t> MemoryFields(uint16_t start, uint16_t count,
                                         const std::vector<uint8_t>& data = {}) {
  std::vector<uint8_t> fields(8, 0);
  StoreLe16(&fields[0], start);
  StoreLe16(&fields[4], count);
  fields.insert(fields.end(), data.begin(), data.end());
  return fields;
}

}  // namespace vt::test
