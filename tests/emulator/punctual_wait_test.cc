// How early the emulated key's sleeps end: after the lateness its sleeps
// showed, quickly upwards and slowly downwards, within its bounds. No clock
// is read: the wake-ups are told.
#include "emulator/punctual_wait.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

using std::chrono::microseconds;
using Clock = PunctualWait::Clock;

TEST(PunctualWaitTest, EarlyFollowsTheLateWakeUpsWithinItsBounds) {
  PunctualWait wait;
  const Clock::time_point due = Clock::time_point() + std::chrono::seconds(10);
  EXPECT_EQ(wait.WakeAt(due), due - PunctualWait::kMinEarly);
  auto woke_late = [&](microseconds late) {
    const Clock::time_point planned = wait.WakeAt(due);
    wait.Woke(planned, planned + late);
  };
  for (int i = 0; i < 40; ++i) woke_late(microseconds(200));
  EXPECT_GT(wait.early(), microseconds(180));
  EXPECT_LE(wait.early(), microseconds(200));
  // One wake-up on time barely lowers it; one far later raises it a quarter of the way.
  woke_late(microseconds(0));
  EXPECT_GT(wait.early(), microseconds(170));
  const auto before = wait.early();
  woke_late(microseconds(1200));
  EXPECT_EQ(wait.early(), before + (microseconds(1200) - before) / 4);
  // Never more than the bound, never less, and a wake-up before its time counts as on time.
  for (int i = 0; i < 40; ++i) woke_late(microseconds(5000));
  EXPECT_EQ(wait.early(), PunctualWait::kMaxEarly);
  for (int i = 0; i < 400; ++i) woke_late(microseconds(-50));
  EXPECT_EQ(wait.early(), PunctualWait::kMinEarly);
}

}  // namespace
}  // namespace vt
