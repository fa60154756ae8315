// Replacing a file so that a crash leaves either the old contents or the new,
// never a torn file: a temporary file in the same folder is written and
// synced, renamed over the old one, and the folder is synced so that the
// rename itself lasts. The settings store and the key emulator's memory file
// both write this way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace vt {

// Replaces `path` (whose folder must exist) with `data`, with mode `mode`.
// 0, or the errno value of the step that failed; the old file is then
// untouched and no temporary file is left behind.
int ReplaceFileAtomically(const std::string& path, std::span<const uint8_t> data, mode_t mode);

}  // namespace vt
