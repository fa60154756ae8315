// The last ten minutes of the server's request and error rates, kept by the
// server so that the status page's chart is full when it is opened. A
// sample of the running totals is taken every kStep on the loop; the rates
// are the differences, oldest first.
//
// Errors are invalid frames, refused logins and failed TLS handshakes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>

namespace vt {

struct ServerCounters;

class RequestHistory {
 public:
  static constexpr std::chrono::seconds kStep{5};
  static constexpr size_t kRates = 120;  // ten minutes

  void Sample(const ServerCounters& counters);
  // {"step_seconds":5,"requests_per_second":[...],"errors_per_second":[...]}
  nlohmann::ordered_json Json() const;

 private:
  struct Totals {
    uint64_t requests = 0;
    uint64_t errors = 0;
  };
  std::deque<Totals> totals_;  // at most kRates + 1
};

}  // namespace vt
