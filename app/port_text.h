// The Server Port field, read and written as the C library's "%u" does it:
// a number typed with blanks, a sign or trailing junk is taken the way that
// conversion takes it. Qt-free so the rules are a plain table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// Only the field's first 63 characters are read, as the dialog's buffer held.
inline constexpr size_t kPortTextLimit = 63;

// Skips leading white space, takes an optional sign and a run of decimal
// digits, and ignores the rest. A minus sign gives the two's complement in 32
// bits; digits beyond 32 bits wrap as the C library's conversion does on a
// 32-bit unsigned target. Nothing readable: no value.
std::optional<uint32_t> ParsePortText(std::string_view text);

// The field's text for a port ("%u").
std::string FormatPort(uint32_t port);

}  // namespace vt
