/*
 * Reads numbers and hexadecimal bytes strictly: the whole text must fit the form, or nothing is
 * returned.
 */
#include "platform/number_text.h"

#include <charconv>

namespace vt {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint32_t> ParseUint32(std::string_view text) {
  int base = 10;
  // "0x" alone is too short for this branch; it is read as decimal, stops at the x and is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars takes no sign for an unsigned type and refuses empty text.
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  // A value above 32 bits sets error; trailing characters, as in "12a", leave stop short of end.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "1f" gives 1 << 4 | 15 = 31.
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace vt
