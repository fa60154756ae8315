// The two times the server reads, each injectable so that tests move time by
// hand instead of waiting for it:
//   Clock       wall-clock seconds, for session last-request times;
//   TimerClock  monotonic time, when the event loop's timers are due (the
//               frame deadline, the idle sweep, every other timer).
// The real ones read the system; ManualClock (tests/support) is both and
// moves only when told.
#pragma once

#include <chrono>
#include <cstdint>

namespace vt {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual int64_t NowSeconds() const = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t NowSeconds() const override;
};

class TimerClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~TimerClock() = default;
  virtual TimePoint Now() const = 0;
};

// CLOCK_MONOTONIC, the clock the loop's timerfd counts in.
class SteadyTimerClock final : public TimerClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace vt
