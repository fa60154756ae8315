// The machine-wide settings store: a text file of `Name=value` lines, each
// value a 32-bit number (decimal, or hexadecimal with 0x). A value that is
// missing, unreadable, not a number or out of 32-bit range reads as absent.
// A few values are text (lists of networks); ReadText gives those as written.
// Writes replace the file atomically (temporary file, fsync, rename), keep
// every other line and create the folder and file when missing.
//
// Only a regular file of at most 1 MiB is read; anything else (a FIFO, a
// device, a folder, a huge file) is not read at all, every value takes its
// default, and the store says so once through its warning sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

class SettingsStore {
 public:
  static constexpr size_t kMaxFileBytes = size_t{1} << 20;
  // Receives one line of text per problem with the file; by default the
  // lines go to stderr.
  using WarningSink = std::function<void(const std::string&)>;

  // Removes the temporaries that an interrupted write left beside the file.
  explicit SettingsStore(std::string path, WarningSink warn = {});

  // VTSERVER_SETTINGS, or /etc/vtserver/vtserver.conf.
  static std::string DefaultPath();

  // Names match without regard to ASCII case.
  static bool SameName(std::string_view a, std::string_view b);

  std::optional<uint32_t> Read(std::string_view name) const;
  // The text after '=' of the last line of `name`, trimmed; for the few
  // values that are not numbers (a socket path).
  std::optional<std::string> ReadText(std::string_view name) const;

  // Every `Name=value` line in file order, for checking the file as a whole.
  struct Entry {
    int line = 0;  // counted from 1
    std::string name;
    std::string value;
    bool malformed = false;  // neither a comment nor `Name=value`: name holds the line
  };
  // 0, or an errno value (ENOENT for a missing file). `why`, when given,
  // receives what the warning about a file that exists but is not read says
  // after the file's name.
  int ReadEntries(std::vector<Entry>* entries, std::string* why = nullptr) const;
  // The entries of a file's text, as ReadEntries gives them; no I/O.
  static void ParseEntries(std::string_view contents, std::vector<Entry>* entries);
  // 0 on success, an errno value otherwise. Callers in the program ignore it.
  int Write(std::string_view name, uint32_t value);

  const std::string& path() const { return path_; }

 private:
  // The file's text: 0, or an errno value (ENOENT for a missing file). Every
  // read of the file goes through here, and so does every warning about it.
  int Load(std::string* contents, std::string* why = nullptr) const;
  // Passes `text` on unless it was the last warning given: the file is read
  // once per value, and one problem is worth one line.
  void Warn(const std::string& text) const;

  std::string path_;
  WarningSink warn_;
  mutable std::string last_warning_;
};

}  // namespace vt
