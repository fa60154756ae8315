// The process's descriptor limit. A server that holds one descriptor per
// connection runs out at the soft limit, often 1,024, long before the hard
// limit that the system would grant; the programs raise it at start.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

struct OpenFileLimit {
  uint64_t before = 0;  // the soft limit found
  uint64_t now = 0;     // the soft limit after raising
  int error = 0;        // errno of a raise that failed; `now` is then `before`
};

// Raises the soft RLIMIT_NOFILE to the hard limit (or the kernel's ceiling,
// fs.nr_open, when the hard limit is unlimited).
OpenFileLimit RaiseOpenFileLimit();

// The soft limit now in force.
uint64_t CurrentOpenFileLimit();

// One line for the log: "descriptor limit 65536 (raised from 1024)".
std::string OpenFileLimitText(const OpenFileLimit& limit);

}  // namespace vt
