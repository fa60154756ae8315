/*
 * Lifts the soft descriptor limit as far as the hard limit allows and words the outcome for the
 * log. Failure is not fatal: the result carries errno and the process goes on with the limit it
 * had.
 */
#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vt {
namespace {

// fs.nr_open: no descriptor limit may pass it; 0 when it cannot be read.
uint64_t KernelCeiling() {
  // Stays 0 when the file cannot be opened.
  uint64_t value = 0;
  std::ifstream("/proc/sys/fs/nr_open") >> value;
  return value;
}

}  // namespace

OpenFileLimit RaiseOpenFileLimit() {
  OpenFileLimit result;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = errno;
    return result;
  }
  result.before = result.now = limit.rlim_cur;
  rlim_t target = limit.rlim_max;
  if (target == RLIM_INFINITY) {
    const uint64_t ceiling = KernelCeiling();
    // With no known ceiling there is no target, so the limit stays as found and no error is set.
    if (ceiling == 0) return result;
    target = static_cast<rlim_t>(ceiling);
  }
  // Never lowers a limit that already reaches the target.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= target) return result;
  // Only the soft value changes; rlim_max goes back as it was read, which needs no privilege.
  limit.rlim_cur = target;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = errno;
    return result;
  }
  result.now = target;
  return result;
}

uint64_t CurrentOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur;
}

std::string OpenFileLimitText(const OpenFileLimit& limit) {
  std::string text = "descriptor limit " + std::to_string(limit.now);
  if (limit.error != 0) {
    text += " (could not raise it: " + std::string(std::strerror(limit.error)) + ")";
  } else if (limit.now != limit.before) {
    text += " (raised from " + std::to_string(limit.before) + ")";
  }
  return text;
}

}  // namespace vt
