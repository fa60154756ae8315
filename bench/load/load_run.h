// The measured loads: busy connections asking READ(240) as fast as their
// answers come back, idle logged-in sessions held beside them, and a burst of
// clients connecting at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt::load {

struct LoadResult {
  double requests_per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
  uint64_t answers = 0;
  std::string error;  // empty when every answer passed its checks
};

// `connections` clients over `threads` threads, each logged in and then
// asking READ(240) synchronously: the next request goes out when the answer
// to the last has arrived and been checked. Answers in the first `warmup`
// are not counted.
LoadResult RunLoad(uint16_t port, int connections, int threads, std::chrono::milliseconds warmup,
                   std::chrono::milliseconds measure, const std::string& name_prefix);

// Logged-in sessions that send nothing more; closed when destroyed.
class IdleSessions {
 public:
  IdleSessions() = default;
  ~IdleSessions() { Close(); }
  IdleSessions(const IdleSessions&) = delete;
  IdleSessions& operator=(const IdleSessions&) = delete;

  // Adds sessions up to `count` in all, logging in on several threads.
  bool Grow(uint16_t port, size_t count, const std::string& name_prefix, std::string* error);
  size_t size() const { return fds_.size(); }
  void Close();

 private:
  std::vector<int> fds_;
};

struct BurstResult {
  int logged_in = 0;
  double last_login_ms = 0;  // from the moment all connects start
  std::string error;
};

// `clients` connections started at the same moment from `threads` threads,
// each logging in as soon as it is connected.
BurstResult RunBurst(uint16_t port, int clients, int threads, const std::string& name_prefix);

// TcpExt ListenOverflows from /proc/net/netstat (this network namespace,
// every listener in it); -1 when unreadable.
int64_t ListenOverflows();

}  // namespace vt::load
