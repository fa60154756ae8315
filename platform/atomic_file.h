// Replacing a file so that a crash leaves either the old contents or the new,
// never a torn file: a temporary file in the same folder is written and
// synced, renamed over the old one, and the folder is synced so that the
// rename itself lasts. The settings store and the key emulator's memory file
// both write this way.
//
// The temporary is named FILE.XXXXXX.tmp (six random letters or digits), a
// shape that names no file a person keeps by hand, so that one left behind
// by a write that was killed can be told apart and removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vt {

// Replaces `path` (whose folder must exist) with `data`, with mode `mode`.
// 0, or the errno value of the step that failed; the old file is then
// untouched and no temporary file is left behind.
int ReplaceFileAtomically(const std::string& path, std::span<const uint8_t> data, mode_t mode);

// Removes the temporaries of `path` that a write killed between creating and
// renaming them left in its folder: regular files (never a link) of this
// process's user whose names have exactly the shape above. Called when a
// program starts using the file, before anything of its own can be in
// flight. Returns the names removed.
std::vector<std::string> RemoveLeftoverTemporaries(const std::string& path);

}  // namespace vt
