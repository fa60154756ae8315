#include "emulator/memory_file.h"

#include <cstring>

#include "platform/atomic_file.h"
#include "platform/small_file.h"

namespace vt::key {

bool LoadMemoryFile(const std::string& path, std::span<uint8_t> memory, std::string* error) {
  // Nothing else writes this file while the key starts, so any temporary of
  // ours beside it was left by a write that was killed.
  RemoveLeftoverTemporaries(path);
  std::string contents;
  const SmallFileResult result = ReadSmallFile(path, memory.size(), &contents);
  const std::string exact_size = std::to_string(memory.size());
  switch (result.status) {
    case SmallFileStatus::kMissing:
      return true;
    case SmallFileStatus::kNotRegular:
      *error = "the memory file is not a regular file";
      return false;
    case SmallFileStatus::kTooLarge:
      *error = "the memory file is larger than the key's memory (" + exact_size + " bytes)";
      return false;
    case SmallFileStatus::kFailed:
      *error = "cannot read the memory file: " + std::string(strerror(result.sys_error));
      return false;
    case SmallFileStatus::kRead:
      break;
  }
  if (contents.size() != memory.size()) {
    *error = "the memory file must have exactly " + exact_size + " bytes";
    return false;
  }
  std::memcpy(memory.data(), contents.data(), contents.size());
  return true;
}

bool StoreMemoryFile(const std::string& path, std::span<const uint8_t> memory) {
  return ReplaceFileAtomically(path, memory, 0600) == 0;
}

}  // namespace vt::key
