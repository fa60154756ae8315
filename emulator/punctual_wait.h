// Holding an answer back for exactly the key's delay. A sleep on a busy
// machine ends late, often by a tenth of a millisecond and more in a virtual
// machine; three of those per request would make a key told to take 2 ms per
// transaction take 2.3, slower than the key it stands for. So a sleep ends
// early by about as much as sleeps have lately ended late, and the rest of
// the wait is spun on the clock. Early means at most kMaxEarly of spinning
// per answer, and less where sleeps end on time.
//
// Ownership: plain state, one user thread.
#pragma once

#include <chrono>

namespace vt {

class PunctualWait {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::nanoseconds kMinEarly{std::chrono::microseconds(20)};
  static constexpr std::chrono::nanoseconds kMaxEarly{std::chrono::microseconds(500)};

  // When a sleep meant to end at `due` should end instead.
  Clock::time_point WakeAt(Clock::time_point due) const { return due - early_; }
  // Tells how late a sleep meant to end at `planned` (by its timeout) ended.
  void Woke(Clock::time_point planned, Clock::time_point woke);
  // Spins on the clock until `due`.
  static void SpinUntil(Clock::time_point due);
  // Sleeps to WakeAt(due), then spins: for a caller with nothing else to watch.
  void Wait(Clock::time_point due);

  std::chrono::nanoseconds early() const { return early_; }

 private:
  std::chrono::nanoseconds early_ = kMinEarly;
};

}  // namespace vt
