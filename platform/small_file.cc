/*
 * Opens the path once, checks type and size on that open descriptor rather than on the name, then
 * reads in chunks up to the cap, leaving `contents` empty on every failure.
 */
#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vt {
namespace {

// Closes the descriptor on each way out of ReadSmallFile. The returned errno is copied into the
// result before this destructor runs.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

SmallFileResult ReadSmallFile(const std::string& path, size_t max_bytes, std::string* contents) {
  contents->clear();
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; the
  // type check below then turns it away. It changes nothing for a regular file.
  Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {SmallFileStatus::kMissing, ENOENT};
    return {SmallFileStatus::kFailed, errno};
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return {SmallFileStatus::kFailed, errno};
  if (!S_ISREG(info.st_mode)) return {SmallFileStatus::kNotRegular, 0};
  // An early refusal before any reading; a file that reports size 0 passes and is held to the cap
  // in the loop.
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return {SmallFileStatus::kTooLarge, 0};

  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      contents->clear();
      return {SmallFileStatus::kFailed, error};
    }
    if (n == 0) return {SmallFileStatus::kRead, 0};
    // A file of exactly `max_bytes` is still accepted.
    if (contents->size() + static_cast<size_t>(n) > max_bytes) {
      contents->clear();
      return {SmallFileStatus::kTooLarge, 0};
    }
    contents->append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace vt
