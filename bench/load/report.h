// What vt_load prints: a table with a column group per server under test
// (requests per second, p50 and p99), each row the median of its runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/load/load_run.h"

namespace vt::load {

// The run with the median rate: one slow or fast run (the machine is shared)
// does not make the figure. A failed run is the result.
LoadResult Median(std::vector<LoadResult> runs);

// One server under test: its name, port and, when it is our child, its pid.
struct Target {
  std::string name;
  uint16_t port = 0;
  pid_t pid = -1;
};

class Report {
 public:
  explicit Report(const std::vector<Target>& targets) : targets_(targets) {}

  // A row of requests per second and latencies, one column group per target,
  // then each server's rate over the floor's (the floor comes last).
  bool Load(const std::string& label, const std::vector<LoadResult>& results);
  void Header() const;

 private:
  bool HasFloor() const { return targets_.size() >= 2 && targets_.back().name == "floor"; }
  const std::vector<Target>& targets_;
};

}  // namespace vt::load
