#include "emulator/punctual_wait.h"

#include <algorithm>
#include <thread>

namespace vt {

void PunctualWait::Woke(Clock::time_point planned, Clock::time_point woke) {
  const std::chrono::nanoseconds late = std::max(woke - planned, Clock::duration::zero());
  // Up quickly, down slowly: early follows the sleeps that ended latest (about
  // the ninth in ten) rather than the typical one.
  if (late > early_) {
    early_ += (late - early_) / 4;
  } else {
    early_ -= (early_ - late) / 32;
  }
  early_ = std::clamp(early_, kMinEarly, kMaxEarly);
}

void PunctualWait::SpinUntil(Clock::time_point due) {
  while (Clock::now() < due) {
  }
}

void PunctualWait::Wait(Clock::time_point due) {
  const Clock::time_point wake = WakeAt(due);
  if (wake > Clock::now()) {
    std::this_thread::sleep_until(wake);
    Woke(wake, Clock::now());
  }
  SpinUntil(due);
}

}  // namespace vt
