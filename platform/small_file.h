// Reading a small file that someone else may have put in place: only a
// regular file is read, opening never blocks (a FIFO or a device node named
// as the file would otherwise hang the program or feed it without end), and
// at most a fixed number of bytes is taken. The settings store and the key
// emulator's memory file read through here.
#pragma once

#include <cstddef>
#include <string>

namespace vt {

enum class SmallFileStatus {
  kRead,        // `contents` holds the whole file
  kMissing,     // no such file
  kNotRegular,  // a folder, FIFO, device, socket...
  kTooLarge,    // more than `max_bytes`
  kFailed,      // open or read failed; `sys_error` says why
};

struct SmallFileResult {
  SmallFileStatus status = SmallFileStatus::kFailed;
  int sys_error = 0;
};

// Reads `path` into `contents` (cleared first). The size is checked on the
// bytes actually read, not only on what the file system reports, so a file
// that grows while read, or that reports no size, still stops at the cap.
SmallFileResult ReadSmallFile(const std::string& path, size_t max_bytes, std::string* contents);

}  // namespace vt
