// Avahi's poll over the program's loop: two watches on one descriptor (as
// the D-Bus connection has) each get only the events they asked for, a
// watch or timeout freed by a callback of the same round is not called, and
// a timeout fires once per arming. Run on a real loop with a descriptor that
// is ready at once and deadlines already due, so nothing waits on the clock.
#include "host/avahi_loop_poll.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace vt {
namespace {

struct Seen {
  const AvahiPoll* api = nullptr;
  std::vector<int> events = {};
  std::function<void()> then = {};  // run inside the callback
};

void OnWatch(AvahiWatch* watch, int, AvahiWatchEvent event, void* data) {
  auto& seen = *static_cast<Seen*>(data);
  // What the library asks while it handles an event.
  EXPECT_EQ(seen.api->watch_get_events(watch), event);
  seen.events.push_back(event);
  if (seen.then) seen.then();
}

void OnTimeout(AvahiTimeout*, void* data) {
  auto& seen = *static_cast<Seen*>(data);
  seen.events.push_back(1);
  if (seen.then) seen.then();
}

timeval Now() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return now;
}

class AvahiLoopPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0);
    ASSERT_EQ(write(fds_[1], "x", 1), 1);  // fds_[0]: readable and writable
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  void Round() { loop_.RunOnce(0); }

  EventLoop loop_;
  AvahiLoopPoll poll_{loop_};
  const AvahiPoll* api_ = poll_.poll();
  int fds_[2] = {-1, -1};
};

TEST_F(AvahiLoopPollTest, WatchesOfOneDescriptorGetTheirOwnEvents) {
  Seen reader{api_};
  Seen writer{api_};
  AvahiWatch* in = api_->watch_new(api_, fds_[0], AVAHI_WATCH_IN, OnWatch, &reader);
  AvahiWatch* out = api_->watch_new(api_, fds_[0], AVAHI_WATCH_OUT, OnWatch, &writer);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  Round();
  EXPECT_EQ(reader.events, std::vector<int>{AVAHI_WATCH_IN});
  EXPECT_EQ(writer.events, std::vector<int>{AVAHI_WATCH_OUT});

  // Nothing left to write: the writer's watch is turned off, the reader's stays.
  api_->watch_update(out, static_cast<AvahiWatchEvent>(0));
  Round();
  EXPECT_EQ(reader.events.size(), 2u);
  EXPECT_EQ(writer.events.size(), 1u);

  // Both freed: the descriptor is the loop's to give to someone else.
  api_->watch_free(in);
  api_->watch_free(out);
  Round();
  EXPECT_EQ(reader.events.size(), 2u);
  EXPECT_TRUE(loop_.Watch(fds_[0], 0, [](uint32_t) {}));
  loop_.Unwatch(fds_[0]);
}

TEST_F(AvahiLoopPollTest, WatchFreedByAnotherOfTheSameRoundIsNotCalled) {
  Seen first{api_};
  Seen second{api_};
  AvahiWatch* one = api_->watch_new(api_, fds_[0], AVAHI_WATCH_IN, OnWatch, &first);
  AvahiWatch* two = api_->watch_new(api_, fds_[0], AVAHI_WATCH_IN, OnWatch, &second);
  first.then = [&] {
    api_->watch_free(two);
    api_->watch_free(one);  // itself too, as a connection that closes does
  };
  Round();
  EXPECT_EQ(first.events.size(), 1u);
  EXPECT_TRUE(second.events.empty());
  Round();
  EXPECT_EQ(first.events.size(), 1u);
}

TEST_F(AvahiLoopPollTest, TimeoutFiresOncePerArmingAndNeverWhenOff) {
  Seen due{api_};
  Seen off{api_};
  const timeval now = Now();
  AvahiTimeout* timeout = api_->timeout_new(api_, &now, OnTimeout, &due);
  AvahiTimeout* never = api_->timeout_new(api_, nullptr, OnTimeout, &off);
  Round();
  Round();
  EXPECT_EQ(due.events.size(), 1u);

  // Armed again from its own callback, as the library's timers are.
  bool rearm = true;
  due.then = [&] {
    if (!rearm) return;
    rearm = false;
    const timeval again = Now();
    api_->timeout_update(timeout, &again);
  };
  api_->timeout_update(timeout, &now);
  Round();
  Round();
  EXPECT_EQ(due.events.size(), 3u);

  // Freed from its own callback: nothing is left to fire.
  due.then = [&] { api_->timeout_free(timeout); };
  api_->timeout_update(timeout, &now);
  Round();
  Round();
  EXPECT_EQ(due.events.size(), 4u);
  EXPECT_TRUE(off.events.empty());
  api_->timeout_free(never);
}

}  // namespace
}  // namespace vt
