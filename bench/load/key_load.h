// Loads that meet a slow or hung key: logged-in clients asking READ(240) in
// a loop, each on a thread of its own (the next request goes out when the
// last is answered), while an operator asks the control channel for its
// status every 20 ms; and the idle sweep closing many sessions at once
// while a few honest clients keep asking.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vt::load {

struct SlowKeyResult {
  double requests_per_second = 0;
  uint64_t busiest = 0;     // answers of the busiest client in the measured time
  uint64_t least = 0;       // and of the least busy one
  uint64_t not_served = 0;  // answers with a failure result (the key taken for not answering)
  double control_p50_ms = 0;
  double control_p99_ms = 0;
  std::string error;
};

SlowKeyResult RunSlowKey(uint16_t port, const std::string& control_path, int clients,
                         std::chrono::milliseconds measure);

struct HungKeyResult {
  double control_p99_ms = 0;  // status requests while the key is stopped
  double control_max_ms = 0;
  int control_answers = 0;
  // From the stop: a new connection's LOGIN sent kNewcomerAfter into it was
  // answered; every request waiting at the stop but one (the one whose
  // exchange was under way, which waits out the answer timeout) was
  // answered. -1: never.
  double new_login_ms = -1;
  double queue_answered_ms = -1;
  double worst_wait_ms = 0;           // the longest a request sent during the stop waited
  int unanswered = 0;                 // requests sent during the stop and never answered
  double first_after_resume_ms = -1;  // the first READ served with result 0; -1: none
  std::string error;
};

inline constexpr std::chrono::milliseconds kNewcomerAfter{200};

// `stop` and `resume` stop and resume the key's process.
HungKeyResult RunHungKey(uint16_t port, const std::string& control_path, int clients,
                         std::chrono::milliseconds stopped, const std::function<void()>& stop,
                         const std::function<void()>& resume);

struct SweepResult {
  double worst_ms = 0;  // the honest clients' worst answer while the sweep ran
  double p99_ms = 0;
  double sweep_seconds = 0;  // from start until the idle sessions were gone
  std::string error;
};

// The server's CPU time (all its threads) per READ(240) against a key
// process: `clients` logged-in clients asking `reads` in all.
struct KeyCpuResult {
  double cpu_us_per_read = 0;
  double requests_per_second = 0;
  std::string error;
};
KeyCpuResult RunKeyCpu(uint16_t port, pid_t server, int clients, int reads);

// `idle` sessions log in and stay silent; `honest` clients keep asking until
// the sweep has closed the idle ones (at most `limit`).
SweepResult RunSweep(uint16_t port, const std::string& control_path, int idle, int honest,
                     std::chrono::seconds limit);

}  // namespace vt::load
