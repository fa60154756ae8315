#include "server/key_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"

namespace vt {
namespace {

using namespace std::chrono_literals;

// A job's work that waits until the test lets it go.
class Gate {
 public:
  KeyThread::Step Work() {
    return [this] {
      started_.set_value();
      release_.get_future().wait();
    };
  }
  void WaitStarted() { started_.get_future().wait(); }
  void Release() { release_.set_value(); }

 private:
  std::promise<void> started_;
  std::promise<void> release_;
};

// Runs loop rounds until `done` holds or two seconds pass.
template <typename Pred>
bool RunUntil(EventLoop& loop, Pred done) {
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (!done() && std::chrono::steady_clock::now() < end) loop.RunOnce(20);
  return done();
}

TEST(KeyThreadTest, RunsJobsInOrderAndFinishesEachOnTheLoop) {
  EventLoop loop;
  KeyThread key(loop);
  const auto loop_thread = std::this_thread::get_id();
  std::vector<std::string> seen;  // written by the work steps one after another
  std::vector<int> done_order;
  std::atomic<bool> work_on_loop_thread = false;
  bool done_off_loop_thread = false;
  for (int i = 0; i < 5; ++i) {
    key.Submit(
        [&, i] {
          if (std::this_thread::get_id() == loop_thread) work_on_loop_thread = true;
          seen.push_back("work " + std::to_string(i));
        },
        [&, i] {
          if (std::this_thread::get_id() != loop_thread) done_off_loop_thread = true;
          done_order.push_back(i);
        });
  }
  ASSERT_TRUE(RunUntil(loop, [&] { return done_order.size() == 5; }));
  EXPECT_EQ(done_order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(seen.front(), "work 0");
  EXPECT_FALSE(work_on_loop_thread);
  EXPECT_FALSE(done_off_loop_thread);
}

TEST(KeyThreadTest, TheLoopRunsWhileAJobWaitsOnTheKey) {
  EventLoop loop;
  KeyThread key(loop);
  Gate gate;
  bool done = false;
  key.Submit(gate.Work(), [&] { done = true; });
  gate.WaitStarted();
  bool timer_fired = false;
  loop.AddTimer(1ms, false, [&] { timer_fired = true; });
  EXPECT_TRUE(RunUntil(loop, [&] { return timer_fired; }));
  EXPECT_TRUE(key.Busy());
  EXPECT_FALSE(done);
  gate.Release();
  EXPECT_TRUE(RunUntil(loop, [&] { return done; }));
}

TEST(KeyThreadTest, CancelDropsAQueuedJobAndTheAnswerOfOneInProgress) {
  EventLoop loop;
  KeyThread key(loop);
  Gate gate;
  bool first_done = false;
  std::atomic<bool> second_worked = false;
  bool second_done = false;
  bool third_done = false;
  const KeyThread::JobId first = key.Submit(gate.Work(), [&] { first_done = true; });
  const KeyThread::JobId second =
      key.Submit([&] { second_worked = true; }, [&] { second_done = true; });
  key.Submit([] {}, [&] { third_done = true; });
  gate.WaitStarted();
  EXPECT_EQ(key.Waiting(), 2u);
  key.Cancel(second);  // not started: gone
  key.Cancel(first);   // in progress: finishes, its answer is dropped
  EXPECT_EQ(key.Waiting(), 1u);
  gate.Release();
  ASSERT_TRUE(RunUntil(loop, [&] { return third_done; }));
  EXPECT_FALSE(first_done);
  EXPECT_FALSE(second_worked);
  EXPECT_FALSE(second_done);
}

TEST(KeyThreadTest, ADoneStepMayCancelAJobThatFinishedBesideIt) {
  EventLoop loop;
  KeyThread key(loop);
  Gate gate;
  KeyThread::JobId second = 0;
  bool second_done = false;
  bool first_done = false;
  key.Submit(gate.Work(), [&] {
    first_done = true;
    key.Cancel(second);
  });
  second = key.Submit([] {}, [&] { second_done = true; });
  gate.Release();
  // Both finish before the loop looks, so they come back in one wake-up.
  key.Drain();
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second_done);
}

TEST(KeyThreadTest, EndingWaitsForTheJobInProgressAndDropsTheQueue) {
  EventLoop loop;
  Gate gate;
  std::atomic<bool> first_finished = false;
  std::atomic<bool> queued_ran = false;
  auto key = std::make_unique<KeyThread>(loop);
  key->Submit(
      [&] {
        gate.Work()();
        first_finished = true;
      },
      [] {});
  key->Submit([&] { queued_ran = true; }, [] {});
  gate.WaitStarted();
  std::thread release([&] {
    std::this_thread::sleep_for(20ms);
    gate.Release();
  });
  key.reset();
  release.join();
  EXPECT_TRUE(first_finished);
  EXPECT_FALSE(queued_ran);
}

}  // namespace
}  // namespace vt
