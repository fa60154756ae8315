#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace vt {
namespace {

int WriteAll(int fd, std::span<const uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data = data.subspan(static_cast<size_t>(n));
  }
  return 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kRandomLength = 6;  // mkostemps fills six X

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsRandomPart(std::string_view text) {
  if (text.size() != kRandomLength) return false;
  for (char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// BASE.XXXXXX.tmp
bool IsTemporaryName(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 1 + kRandomLength + kTemporarySuffix.size()) return false;
  if (name.substr(0, base.size()) != base || name[base.size()] != '.') return false;
  if (name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
  return IsRandomPart(name.substr(base.size() + 1, kRandomLength));
}

}  // namespace

int ReplaceFileAtomically(const std::string& path, std::span<const uint8_t> data, mode_t mode) {
  std::string temp = path + "." + std::string(kRandomLength, 'X') + std::string(kTemporarySuffix);
  const int fd = mkostemps(temp.data(), static_cast<int>(kTemporarySuffix.size()), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = WriteAll(fd, data);
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    return error;
  }
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return 0;
}

std::vector<std::string> RemoveLeftoverTemporaries(const std::string& path) {
  std::vector<std::string> removed;
  const std::string base = BaseNameOf(path);
  if (base.empty()) return removed;
  const std::string folder = FolderOf(path);
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return removed;
  DIR* dir = fdopendir(folder_fd);
  if (dir == nullptr) {
    close(folder_fd);
    return removed;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name, base)) continue;
    struct stat info {};
    if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) continue;
    if (unlinkat(folder_fd, name.c_str(), 0) == 0) removed.push_back(name);
  }
  closedir(dir);  // closes folder_fd too
  return removed;
}

}  // namespace vt
