#include "emulator/memory_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/atomic_file.h"

namespace vt::key {

bool LoadMemoryFile(const std::string& path, std::span<uint8_t> memory, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = "cannot open the memory file: " + std::string(strerror(errno));
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<size_t>(info.st_size) != memory.size()) {
    close(fd);
    *error = "the memory file must be a regular file of exactly " + std::to_string(memory.size()) +
             " bytes";
    return false;
  }
  std::vector<uint8_t> contents(memory.size());
  size_t got = 0;
  while (got < contents.size()) {
    const ssize_t n = read(fd, contents.data() + got, contents.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != contents.size()) {
    *error = "cannot read the memory file";
    return false;
  }
  std::memcpy(memory.data(), contents.data(), contents.size());
  return true;
}

bool StoreMemoryFile(const std::string& path, std::span<const uint8_t> memory) {
  return ReplaceFileAtomically(path, memory, 0600) == 0;
}

}  // namespace vt::key
