// The key's memory on disk: exactly the memory's bytes, nothing else. A write
// replaces the file atomically (temporary file in the same folder, fsync,
// rename, fsync of the folder), so a crash leaves either the old or the new
// contents and never a torn file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vt::key {

// Fills `memory` from `path`, after removing the temporaries that a killed
// write left beside it. An absent file leaves `memory` as it is and succeeds;
// anything but a regular file of exactly the memory's size fails, and opening
// never blocks (a FIFO named as the file is refused, not waited on).
bool LoadMemoryFile(const std::string& path, std::span<uint8_t> memory, std::string* error);

// Replaces `path` with `memory` (mode 0600). 0, or the errno value of the
// step that failed; the old file is then left untouched.
int StoreMemoryFile(const std::string& path, std::span<const uint8_t> memory);
// What to say when StoreMemoryFile failed: the file and why.
std::string MemoryFileWriteError(const std::string& path, int sys_error);

}  // namespace vt::key
