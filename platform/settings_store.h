// The machine-wide settings store: a text file of `Name=value` lines, each
// value a 32-bit number (decimal, or hexadecimal with 0x). A value that is
// missing, unreadable, not a number or out of 32-bit range reads as absent.
// A few values are text (lists of networks); ReadText gives those as written.
// Writes replace the file atomically (temporary file, fsync, rename), keep
// every other line and create the folder and file when missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

class SettingsStore {
 public:
  explicit SettingsStore(std::string path);

  // VTSERVER_SETTINGS, or /etc/vtserver/vtserver.conf.
  static std::string DefaultPath();

  std::optional<uint32_t> Read(std::string_view name) const;
  // The value of the last `name` line with blanks trimmed at both ends; absent
  // when there is no such line or the file cannot be read.
  std::optional<std::string> ReadText(std::string_view name) const;
  // 0 on success, an errno value otherwise. Callers in the program ignore it.
  int Write(std::string_view name, uint32_t value);

  const std::string& path() const { return path_; }

 private:
  std::optional<std::string> LastValue(std::string_view name) const;

  std::string path_;
};

}  // namespace vt
