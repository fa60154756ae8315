// Both of the server's clocks in one, moved by hand: the wall-clock seconds
// and the event loop's timer time advance together, so a test that moves it
// 61 seconds sees the idle timer fire and the sweep find a session 61 seconds
// old. Give it to the EventLoop and the SessionServer alike. It may be read
// from the key thread (which stamps its exchanges) while the test moves it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace vt::test {

class ManualClock final : public Clock, public TimerClock {
 public:
  static constexpr int64_t kStartSeconds = 1'700'000'000;

  int64_t NowSeconds() const override {
    return kStartSeconds + std::chrono::duration_cast<std::chrono::seconds>(Elapsed()).count();
  }
  TimePoint Now() const override { return TimePoint{} + Elapsed(); }

  void Advance(std::chrono::milliseconds step) { elapsed_ms_ += step.count(); }

 private:
  std::chrono::milliseconds Elapsed() const {
    return std::chrono::milliseconds(elapsed_ms_.load());
  }

  std::atomic<int64_t> elapsed_ms_{0};
};

}  // namespace vt::test
