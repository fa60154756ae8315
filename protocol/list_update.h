// The list update: after a command, the session's row shows the command's
// name (column 2) and its status as a signed 16-bit decimal (column 3).
// Packed as the window message carried it: (command index << 16) | (status & 0xFFFF).
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vt {

enum CommandIndex : int {
  kIndexLogin = 0,
  kIndexSerial = 1,
  kIndexRead = 2,
  kIndexWrite = 3,
  kIndexRandom = 4,
  kIndexLogout = 5,
  kIndexStatus = 6,
  kIndexCrypt = 7,
};

inline constexpr const char* kCommandNames[] = {"LOGIN",  "SERIAL", "READ",   "WRITE",
                                                "RANDOM", "LOGOUT", "STATUS", "CRYPT"};

inline uint32_t PackListUpdate(int command_index, int32_t status) {
  return (static_cast<uint32_t>(command_index) << 16) | (static_cast<uint32_t>(status) & 0xFFFF);
}

// Built without the heap: one is made for every request.
struct ListUpdateTexts {
  std::string_view command;                                                 // column 2
  std::string_view status() const { return {digits.data(), digit_count}; }  // column 3
  std::array<char, 8> digits{};
  size_t digit_count = 0;
};

// The texts a packed update sets, or nothing when its command index is not 0..7.
inline std::optional<ListUpdateTexts> DecodeListUpdate(uint32_t packed) {
  uint32_t index = packed >> 16;
  if (index > 7) return std::nullopt;
  int16_t status = static_cast<int16_t>(packed & 0xFFFF);
  ListUpdateTexts texts;
  texts.command = kCommandNames[index];
  char* end =
      std::to_chars(texts.digits.data(), texts.digits.data() + texts.digits.size(), status).ptr;
  texts.digit_count = static_cast<size_t>(end - texts.digits.data());
  return texts;
}

}  // namespace vt
