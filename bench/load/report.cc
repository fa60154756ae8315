#include "bench/load/report.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

namespace vt::load {

LoadResult Median(std::vector<LoadResult> runs) {
  for (const LoadResult& run : runs) {
    if (!run.error.empty()) return run;
  }
  std::sort(runs.begin(), runs.end(), [](const LoadResult& a, const LoadResult& b) {
    return a.requests_per_second < b.requests_per_second;
  });
  return runs[runs.size() / 2];
}

bool Report::Load(const std::string& label, const std::vector<LoadResult>& results) {
  std::string line = fmt::format("{:<28}", label);
  bool ok = true;
  for (const LoadResult& r : results) {
    if (!r.error.empty()) {
      line += fmt::format(" | {:<30}", "FAILED: " + r.error);
      ok = false;
    } else {
      line +=
          fmt::format(" | {:>9.0f} {:>8.1f} {:>8.1f}", r.requests_per_second, r.p50_us, r.p99_us);
    }
  }
  if (ok && HasFloor()) {
    for (size_t i = 0; i + 1 < results.size(); ++i) {
      line += fmt::format(" | {:>5.2f}",
                          results[i].requests_per_second / results.back().requests_per_second);
    }
  }
  fmt::print("{}\n", line);
  std::fflush(stdout);
  return ok;
}

void Report::Header() const {
  std::string line = fmt::format("{:<28}", "");
  for (const Target& t : targets_) line += fmt::format(" | {:^26}", t.name);
  for (size_t i = 0; HasFloor() && i + 1 < targets_.size(); ++i) line += " | ratio";
  fmt::print("{}\n", line);
  line = fmt::format("{:<28}", "load");
  for (size_t i = 0; i < targets_.size(); ++i) {
    line += fmt::format(" | {:>9} {:>8} {:>8}", "req/s", "p50 us", "p99 us");
  }
  for (size_t i = 0; HasFloor() && i + 1 < targets_.size(); ++i) line += " | /floor";
  fmt::print("{}\n", line);
}

}  // namespace vt::load
