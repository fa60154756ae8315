/*
 * Rewrites text byte by byte as printable ASCII, so a line feed becomes \x0a.
 */
#include "platform/log_escape.h"

#include <cstdint>

namespace vt {

std::string EscapeForLog(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // char may be signed; without the cast, bytes from 0x80 up could index kHex with a negative
    // number.
    auto byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace vt
