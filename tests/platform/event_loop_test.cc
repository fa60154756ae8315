#include "platform/event_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/manual_clock.h"

namespace vt {
namespace {

using std::chrono::milliseconds;

struct Pipe {
  Pipe() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void Poke() const { ASSERT_EQ(write(fds[1], "x", 1), 1); }
  int fds[2] = {-1, -1};
};

// Rounds until one runs nothing: what was written to a pipe is readable
// when the write returns, so every event the test caused has been handled.
void Settle(EventLoop& loop) {
  for (int round = 0; round < 100 && loop.RunOnce(0) > 0; ++round) {
  }
}

// Timer tests move the loop's clock by hand; RunEndsOnQuit is the one that
// waits for a real timer.
class EventLoopTimerTest : public ::testing::Test {
 protected:
  // Moves the clock on in steps of `step` up to `total`, with a round after each.
  int AdvanceBy(milliseconds total, milliseconds step) {
    int ran = 0;
    for (milliseconds done{0}; done < total; done += step) {
      clock.Advance(step);
      ran += loop.RunOnce(0);
    }
    return ran;
  }

  test::ManualClock clock;
  EventLoop loop{clock};
};

TEST_F(EventLoopTimerTest, TimersFireInOrderRepeatAndCanBeCancelled) {
  std::vector<std::string> fired;
  loop.AddTimer(milliseconds(30), false, [&] { fired.push_back("late"); });
  loop.AddTimer(milliseconds(5), false, [&] { fired.push_back("early"); });
  EventLoop::TimerId cancelled =
      loop.AddTimer(milliseconds(10), false, [&] { fired.push_back("cancelled"); });
  int ticks = 0;
  EventLoop::TimerId repeating = 0;
  repeating = loop.AddTimer(milliseconds(10), true, [&] {
    if (++ticks == 3) loop.CancelTimer(repeating);  // cancels itself from inside
  });
  loop.CancelTimer(cancelled);
  AdvanceBy(milliseconds(4), milliseconds(1));
  EXPECT_TRUE(fired.empty());
  AdvanceBy(milliseconds(1), milliseconds(1));
  EXPECT_EQ(fired, (std::vector<std::string>{"early"}));
  AdvanceBy(milliseconds(115), milliseconds(1));
  EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(ticks, 3);
}

// A clock that jumps far ahead fires a repeating timer once, not once per
// interval missed, and its next turn is one interval after the jump.
TEST_F(EventLoopTimerTest, RepeatingTimerFiresOnceAfterAJump) {
  int ticks = 0;
  loop.AddTimer(milliseconds(10), true, [&] { ++ticks; });
  clock.Advance(milliseconds(55));
  EXPECT_EQ(loop.RunOnce(0), 1);
  EXPECT_EQ(loop.RunOnce(0), 0);
  AdvanceBy(milliseconds(9), milliseconds(1));
  EXPECT_EQ(ticks, 1);
  AdvanceBy(milliseconds(1), milliseconds(1));
  EXPECT_EQ(ticks, 2);
}

TEST_F(EventLoopTimerTest, TimerCancelledEarlierInTheSameRoundIsNotCalled) {
  EventLoop::TimerId second = 0;
  bool second_ran = false;
  loop.AddTimer(milliseconds(1), false, [&] { loop.CancelTimer(second); });
  second = loop.AddTimer(milliseconds(2), false, [&] { second_ran = true; });
  clock.Advance(milliseconds(2));  // both are due when the loop looks
  EXPECT_EQ(loop.RunOnce(0), 1);
  EXPECT_FALSE(second_ran);
}

// With a hand-moved clock nothing wakes the loop, so a round must not wait
// when a timer is already due.
TEST_F(EventLoopTimerTest, DueTimerKeepsARoundFromWaiting) {
  bool fired = false;
  loop.AddTimer(milliseconds(10), false, [&] { fired = true; });
  clock.Advance(milliseconds(10));
  EXPECT_EQ(loop.RunOnce(-1), 1);
  EXPECT_TRUE(fired);
}

TEST(EventLoopTest, WatchRemovedDuringARoundIsNotCalledAgain) {
  EventLoop loop;
  Pipe a, b;
  int a_calls = 0, b_calls = 0;
  // Whichever runs first removes both; the other must not run.
  auto remove_both = [&] {
    loop.Unwatch(a.fds[0]);
    loop.Unwatch(b.fds[0]);
  };
  ASSERT_TRUE(loop.Watch(a.fds[0], POLLIN, [&](uint32_t) { ++a_calls, remove_both(); }));
  ASSERT_TRUE(loop.Watch(b.fds[0], POLLIN, [&](uint32_t) { ++b_calls, remove_both(); }));
  EXPECT_FALSE(loop.Watch(a.fds[0], POLLIN, [](uint32_t) {}));  // already watched
  a.Poke();
  b.Poke();
  Settle(loop);
  EXPECT_EQ(a_calls + b_calls, 1);
}

// A descriptor closed and reused within one round must not get the events
// that were meant for the one before it.
TEST(EventLoopTest, ReusedDescriptorDoesNotInheritPendingEvents) {
  EventLoop loop;
  Pipe first, second;
  std::unique_ptr<Pipe> fresh;
  int fresh_calls = 0;
  ASSERT_TRUE(loop.Watch(first.fds[0], POLLIN, [&](uint32_t) {
    loop.Unwatch(second.fds[0]);
    close(second.fds[0]);
    fresh = std::make_unique<Pipe>();  // likely takes the number just freed
    second.fds[0] = -1;
    loop.Watch(fresh->fds[0], POLLIN, [&](uint32_t) { ++fresh_calls; });
    loop.Unwatch(first.fds[0]);
  }));
  ASSERT_TRUE(loop.Watch(second.fds[0], POLLIN, [&](uint32_t) { ADD_FAILURE(); }));
  first.Poke();
  second.Poke();  // both readable in the first round
  Settle(loop);
  EXPECT_EQ(fresh_calls, 0);
}

TEST(EventLoopTest, PostedTasksRunAfterTheRoundAndWakeTheDescriptor) {
  EventLoop loop;
  Pipe pipe;
  std::vector<std::string> order;
  ASSERT_TRUE(loop.Watch(pipe.fds[0], POLLIN, [&](uint32_t) {
    loop.Post([&] {
      order.push_back("posted");
      loop.Post([&] { order.push_back("posted by posted"); });
    });
    order.push_back("watch");
    char c;
    ASSERT_EQ(read(pipe.fds[0], &c, 1), 1);
  }));
  pipe.Poke();
  loop.RunOnce(100);
  EXPECT_EQ(order, (std::vector<std::string>{"watch", "posted"}));
  // Work is pending, so the loop's own descriptor reads as ready.
  pollfd pfd{loop.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&pfd, 1, 0), 1);
  loop.RunOnce(0);
  EXPECT_EQ(order.back(), "posted by posted");
}

// The real clock: the timerfd wakes a loop that waits without limit.
TEST(EventLoopTest, RunEndsOnQuit) {
  EventLoop loop;
  loop.AddTimer(milliseconds(1), false, [&] { loop.Quit(); });
  loop.Run();  // returns, or the test times out
  SUCCEED();
}

}  // namespace
}  // namespace vt
