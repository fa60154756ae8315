#include "emulator/memory_file.h"

#include <cstring>

#include "platform/atomic_file.h"
#include "platform/log_escape.h"
#include "platform/small_file.h"

namespace vt::key {

bool LoadMemoryFile(const std::string& path, std::span<uint8_t> memory, std::string* error) {
  // Nothing else writes this file while the key starts, so any temporary of
  // ours beside it was left by a write that was killed.
  RemoveLeftoverTemporaries(path);
  std::string contents;
  const SmallFileResult result = ReadSmallFile(path, memory.size(), &contents);
  const std::string exact_size = std::to_string(memory.size());
  const std::string file = "the memory file " + EscapeForLog(path);
  switch (result.status) {
    case SmallFileStatus::kMissing:
      return true;
    case SmallFileStatus::kNotRegular:
      *error = file + " is not a regular file";
      return false;
    case SmallFileStatus::kTooLarge:
      *error = file + " is larger than the key's memory (" + exact_size + " bytes)";
      return false;
    case SmallFileStatus::kFailed:
      *error = "cannot read " + file + ": " + std::string(strerror(result.sys_error));
      return false;
    case SmallFileStatus::kRead:
      break;
  }
  if (contents.size() != memory.size()) {
    *error = file + " must have exactly " + exact_size + " bytes";
    return false;
  }
  std::memcpy(memory.data(), contents.data(), contents.size());
  return true;
}

int StoreMemoryFile(const std::string& path, std::span<const uint8_t> memory) {
  return ReplaceFileAtomically(path, memory, 0600);
}

std::string MemoryFileWriteError(const std::string& path, int sys_error) {
  return "cannot write the memory file " + EscapeForLog(path) + ": " + strerror(sys_error);
}

}  // namespace vt::key
