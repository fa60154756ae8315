#include "platform/visible_text.h"

#include <cstdint>
#include <cstdio>

namespace vt {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Keep in step with kInvisible in the status page's script.
constexpr Range kInvisible[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F},   {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C},
    {0x115F, 0x1160}, {0x17B4, 0x17B5},   {0x180B, 0x180F}, {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x206F}, {0x3164, 0x3164},   {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0},
    {0xFFF0, 0xFFFB}, {0xE0000, 0xE0FFF},
};

bool Invisible(char32_t c) {
  for (const Range& range : kInvisible) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// The code point at the start of `text` and its length; 0 when the bytes
// there are not UTF-8 (overlong forms and surrogates included).
size_t Decode(std::string_view text, char32_t* out) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  size_t length;
  char32_t c;
  if (lead < 0x80) {
    *out = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *out = c;
  return length;
}

}  // namespace

std::string VisibleText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  char escape[16];
  while (!utf8.empty()) {
    char32_t c = 0;
    const size_t length = Decode(utf8, &c);
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<uint8_t>(utf8[0]));
      out += escape;
      utf8.remove_prefix(1);
      continue;
    }
    if (c == '\\') {
      out += "\\\\";  // so that a written "\u{202E}" is not read as an escape
    } else if (Invisible(c)) {
      std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(utf8.substr(0, length));
    }
    utf8.remove_prefix(length);
  }
  return out;
}

}  // namespace vt
