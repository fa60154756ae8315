// One epoll loop with timerfd timers: the program's only thread runs it. The
// core never owns it; it registers descriptors and timers and the loop calls
// back. The desktop program drives the same loop from Qt's through fd().
//
// Callbacks may add or remove watches and timers, including their own: a watch
// or timer removed during a dispatch round is not called again in that round.
//
// Timers are due by a TimerClock. The default one is the system's monotonic
// clock, and a timerfd wakes the loop when the next timer is due. An injected
// clock moves only when its owner moves it: nothing then wakes the loop, and
// the next round (RunOnce) runs whatever became due.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clock.h"

namespace vt {

class EventLoop {
 public:
  using IoCallback = std::function<void(uint32_t events)>;  // EPOLLIN, EPOLLOUT, EPOLLHUP, ...
  using TimerCallback = std::function<void()>;
  using TimerId = uint64_t;

  EventLoop();
  // `clock` must outlive the loop.
  explicit EventLoop(const TimerClock& clock);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The epoll descriptor: readable whenever a call to RunOnce(0) has work.
  int fd() const;

  // Level-triggered watch of `fd` for `events`. Returns false if epoll refuses.
  bool Watch(int fd, uint32_t events, IoCallback callback);
  bool Modify(int fd, uint32_t events);
  void Unwatch(int fd);

  // The clock the timers are due by.
  const TimerClock& clock() const;

  // A timer firing after `interval`, again every `interval` when `repeat`.
  TimerId AddTimer(std::chrono::milliseconds interval, bool repeat, TimerCallback callback);
  void CancelTimer(TimerId id);

  // Runs `task` after the current dispatch round (never inside the caller).
  void Post(std::function<void()> task);

  // Waits up to timeout_ms (-1: no limit, 0: poll) and dispatches what is ready,
  // then the posted tasks. Returns the number of callbacks run.
  int RunOnce(int timeout_ms);
  // Runs until Quit().
  void Run();
  void Quit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt
