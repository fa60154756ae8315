// Numbers and byte strings as people type them and the settings file holds
// them. One reading for every program, so that "0x1F" means the same to the
// settings store, the key emulator's options and vtclient.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vt {

// Decimal, or hexadecimal after "0x" or "0X", from 0 to 4294967295. No sign,
// no blanks and nothing after the digits; callers that allow blanks trim them.
std::optional<uint32_t> ParseUint32(std::string_view text);

// 0..15 for a hexadecimal digit (either case), -1 for any other character.
int HexDigitValue(char c);

// Pairs of hexadecimal digits in either case, one byte each; empty text is no
// bytes. Nothing for an odd number of digits or any other character.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text);

}  // namespace vt
