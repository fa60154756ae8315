// The standard process_* figures of this process, read from /proc: CPU
// seconds, memory, descriptors and the start time. Linux only, as the rest
// of the server.
#pragma once

namespace vt {

struct ProcessFigures {
  double cpu_seconds = 0;  // user and system
  double resident_bytes = 0;
  double virtual_bytes = 0;
  double open_descriptors = 0;
  double max_descriptors = 0;     // the soft limit
  double start_time_seconds = 0;  // since the epoch
};

// What can be read is filled in; the rest stays 0.
ProcessFigures ReadProcessFigures();

}  // namespace vt
