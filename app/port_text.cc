/*
 * Converts between the field's text and a 32-bit number without a port range check: "70000" gives
 * 70000.
 */
#include "app/port_text.h"

#include <fmt/format.h>

namespace vt {
namespace {

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<uint32_t> ParsePortText(std::string_view text) {
  text = text.substr(0, kPortTextLimit);
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // A digit must follow the sign directly: "+" and "- 5" give no value, while "80x" gives 80.
  if (i == text.size() || !IsDigit(text[i])) return std::nullopt;
  uint32_t value = 0;  // unsigned arithmetic: wraps modulo 2^32 by definition
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // "4294967297" wraps to 1.
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  // "-1" gives 4294967295.
  return negative ? 0u - value : value;
}

std::string FormatPort(uint32_t port) { return fmt::format("{}", port); }

}  // namespace vt
