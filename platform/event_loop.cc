// Watches and timers are addressed by ids carried in epoll's data field, never
// by descriptor: a descriptor closed and reused within one dispatch round must
// not receive the events of its predecessor. Removed watches and timers are
// parked until the round ends so that a callback may remove itself.
#include "platform/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vt {
namespace {

using SteadyTime = TimerClock::TimePoint;

// Ids 1 and 2 mark the loop's own descriptors and watches count up from 3, so RunOnce can tell
// them apart by the id alone.
constexpr uint64_t kTimerFdId = 1;
constexpr uint64_t kWakeFdId = 2;
constexpr uint64_t kFirstWatchId = 3;
// When more than 64 descriptors are ready, the rest stay ready in epoll and are fetched by a later
// round.
constexpr int kMaxEventsPerRound = 64;

// Takes the reason from errno, so it has to be called directly after the call that failed.
[[noreturn]] void FailSetup(const char* what) {
  throw std::runtime_error(std::string("event loop: ") + what + ": " + std::strerror(errno));
}

}  // namespace

struct EventLoop::Impl {
  struct WatchEntry {
    int fd;
    IoCallback callback;
  };
  // `due` is also part of the timer's key in timer_queue: erase the queue entry under the old
  // value before changing it, or it can no longer be found.
  struct TimerEntry {
    SteadyTime due;
    std::chrono::milliseconds interval;
    bool repeat;
    TimerCallback callback;
  };

  explicit Impl(const TimerClock& timer_clock, bool kernel_wakes)
      : clock(timer_clock), timer_fd_wakes(kernel_wakes) {}

  const TimerClock& clock;
  bool timer_fd_wakes;  // the clock is CLOCK_MONOTONIC, so the timerfd can wake the loop
  int epoll_fd = -1;
  int timer_fd = -1;
  int wake_fd = -1;
  bool quit = false;

  uint64_t next_watch_id = kFirstWatchId;
  // A watch is in both maps: dispatch goes from id to entry, Modify and Unwatch from descriptor to
  // id. Entries sit behind unique_ptr so that retiring one does not move a callback that is
  // running.
  std::unordered_map<uint64_t, std::unique_ptr<WatchEntry>> watches;
  std::unordered_map<int, uint64_t> watch_by_fd;
  std::vector<std::unique_ptr<WatchEntry>> retired_watches;

  TimerId next_timer_id = 1;
  std::map<TimerId, std::unique_ptr<TimerEntry>> timers;
  // Sorted by due time, then id: begin() is the next timer due, and timers due at the same moment
  // run in the order they were added.
  std::set<std::pair<SteadyTime, TimerId>> timer_queue;
  std::vector<std::unique_ptr<TimerEntry>> retired_timers;
  std::vector<TimerId> due_timers;

  std::vector<std::function<void()>> posted;
  std::vector<std::function<void()>> running_posted;
  std::array<epoll_event, kMaxEventsPerRound> events{};

  bool AddToEpoll(int fd, uint32_t mask, uint64_t id) {
    epoll_event ev{};
    ev.events = mask;
    ev.data.u64 = id;
    return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
  }

  bool TimerDue() const {
    return !timer_queue.empty() && timer_queue.begin()->first <= clock.Now();
  }

  // Sets the timerfd to the earliest due time as an absolute value, so it must run after each
  // change of the queue. A due time of 12.345 s becomes tv_sec 12 and tv_nsec 345000000. With an
  // empty queue or an injected clock the value stays zero, which disarms the timerfd.
  void ArmTimerFd() {
    itimerspec when{};
    if (timer_fd_wakes && !timer_queue.empty()) {
      auto due = timer_queue.begin()->first.time_since_epoch();
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(due);
      auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(due - secs);
      when.it_value.tv_sec = static_cast<time_t>(secs.count());
      when.it_value.tv_nsec = static_cast<long>(nanos.count());
      // An all-zero value would disarm the timer instead of firing at once.
      if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &when, nullptr);
  }

  // The level-triggered timerfd would otherwise stay readable. The count read is not used, because
  // RunDueTimers goes by the clock.
  void DrainTimerFd() {
    uint64_t expirations = 0;
    while (read(timer_fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
  }

  // Collects the due ids before running any callback, since callbacks may add or cancel timers and
  // so change the queue. A timer added meanwhile waits for the next round, even when it is already
  // due.
  int RunDueTimers() {
    SteadyTime now = clock.Now();
    due_timers.clear();
    for (const auto& [due, id] : timer_queue) {
      if (due > now) break;
      due_timers.push_back(id);
    }
    int ran = 0;
    for (TimerId id : due_timers) {
      auto it = timers.find(id);
      if (it == timers.end()) continue;  // cancelled by an earlier callback
      TimerEntry* timer = it->second.get();
      timer_queue.erase({timer->due, id});
      if (timer->repeat) {
        // Counting from the old due time keeps the rhythm: with an interval of 100 ms, due at 1000
        // and run at 1030, the next is 1100. Run at 1250 instead, 1100 has passed, so the next is
        // 1350 and the missed turns are dropped.
        timer->due += timer->interval;
        if (timer->due <= now) timer->due = now + timer->interval;
        // Queued again before the callback runs, so that a callback cancelling its own timer finds
        // it and removes it for good.
        timer_queue.insert({timer->due, id});
      } else {
        // `timer` still points to this entry for the call below, so it is parked, not destroyed.
        retired_timers.push_back(std::move(it->second));
        timers.erase(it);
      }
      timer->callback();
      ++ran;
    }
    ArmTimerFd();
    return ran;
  }
};

namespace {
const SteadyTimerClock kSteadyClock;
}  // namespace

EventLoop::EventLoop() : EventLoop(kSteadyClock) {}

const TimerClock& EventLoop::clock() const { return impl_->clock; }

// The clock is compared by address: only the loop's own kSteadyClock gets timerfd wake-ups, and
// another object, even of the same type, counts as injected.
EventLoop::EventLoop(const TimerClock& clock)
    : impl_(std::make_unique<Impl>(clock, &clock == &kSteadyClock)) {
  impl_->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (impl_->epoll_fd < 0) FailSetup("epoll_create1");
  impl_->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (impl_->timer_fd < 0) FailSetup("timerfd_create");
  impl_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->wake_fd < 0) FailSetup("eventfd");
  if (!impl_->AddToEpoll(impl_->timer_fd, EPOLLIN, kTimerFdId) ||
      !impl_->AddToEpoll(impl_->wake_fd, EPOLLIN, kWakeFdId)) {
    FailSetup("epoll_ctl");
  }
}

EventLoop::~EventLoop() {
  for (int fd : {impl_->wake_fd, impl_->timer_fd, impl_->epoll_fd}) {
    if (fd >= 0) close(fd);
  }
}

int EventLoop::fd() const { return impl_->epoll_fd; }

bool EventLoop::Watch(int fd, uint32_t events, IoCallback callback) {
  if (fd < 0 || impl_->watch_by_fd.count(fd) != 0) return false;
  uint64_t id = impl_->next_watch_id++;
  // Epoll is asked first, so a refusal leaves both maps unchanged.
  if (!impl_->AddToEpoll(fd, events, id)) return false;
  impl_->watches.emplace(
      id, std::make_unique<Impl::WatchEntry>(Impl::WatchEntry{fd, std::move(callback)}));
  impl_->watch_by_fd.emplace(fd, id);
  return true;
}

bool EventLoop::Modify(int fd, uint32_t events) {
  auto it = impl_->watch_by_fd.find(fd);
  if (it == impl_->watch_by_fd.end()) return false;
  epoll_event ev{};
  ev.events = events;
  // EPOLL_CTL_MOD replaces the data field too, so the id has to be given again.
  ev.data.u64 = it->second;
  return epoll_ctl(impl_->epoll_fd, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventLoop::Unwatch(int fd) {
  auto it = impl_->watch_by_fd.find(fd);
  if (it == impl_->watch_by_fd.end()) return;
  // The descriptor may already be closed (epoll then forgot it by itself).
  epoll_ctl(impl_->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  // With the id gone from the map, an event already fetched for this watch is skipped by RunOnce.
  auto watch = impl_->watches.find(it->second);
  impl_->retired_watches.push_back(std::move(watch->second));
  impl_->watches.erase(watch);
  impl_->watch_by_fd.erase(it);
}

EventLoop::TimerId EventLoop::AddTimer(std::chrono::milliseconds interval, bool repeat,
                                       TimerCallback callback) {
  // A negative interval counts as 0, due at once: added by a descriptor callback, the timer still
  // runs in the same round.
  if (interval.count() < 0) interval = std::chrono::milliseconds(0);
  TimerId id = impl_->next_timer_id++;
  SteadyTime due = impl_->clock.Now() + interval;
  impl_->timers.emplace(id, std::make_unique<Impl::TimerEntry>(
                                Impl::TimerEntry{due, interval, repeat, std::move(callback)}));
  impl_->timer_queue.insert({due, id});
  impl_->ArmTimerFd();
  return id;
}

void EventLoop::CancelTimer(TimerId id) {
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  impl_->timer_queue.erase({it->second->due, id});
  impl_->retired_timers.push_back(std::move(it->second));
  impl_->timers.erase(it);
  impl_->ArmTimerFd();
}

// The write makes the epoll descriptor readable, which also reaches an outer loop that waits on
// fd(). The list has no lock, so tasks are posted from the loop's thread.
void EventLoop::Post(std::function<void()> task) {
  impl_->posted.push_back(std::move(task));
  uint64_t one = 1;
  // The counter saturates long before it matters; a full counter still wakes.
  [[maybe_unused]] ssize_t n = write(impl_->wake_fd, &one, sizeof one);
}

int EventLoop::RunOnce(int timeout_ms) {
  Impl& d = *impl_;
  // Work that is already waiting must not sit out the timeout, so epoll is only polled. For an
  // injected clock this is the one check that notices a due timer before the wait.
  if (!d.posted.empty() || d.TimerDue()) timeout_ms = 0;
  int ready = epoll_wait(d.epoll_fd, d.events.data(), kMaxEventsPerRound, timeout_ms);
  if (ready < 0) ready = 0;  // EINTR: a signal; the caller loops
  int ran = 0;
  for (int i = 0; i < ready; ++i) {
    uint64_t id = d.events[static_cast<size_t>(i)].data.u64;
    uint32_t mask = d.events[static_cast<size_t>(i)].events;
    if (id == kTimerFdId) {
      d.DrainTimerFd();
    } else if (id == kWakeFdId) {
      uint64_t count = 0;
      // One read sets the counter back to 0, so three posts before a round cost a single wake-up.
      [[maybe_unused]] ssize_t n = read(d.wake_fd, &count, sizeof count);
    } else {
      auto it = d.watches.find(id);
      if (it == d.watches.end()) continue;  // removed earlier in this round
      // The callback may unwatch its own descriptor, which erases this map element: `it` must not
      // be used after the call.
      it->second->callback(mask);
      ++ran;
    }
  }
  // Timers after the descriptors, whether the timerfd woke the loop or an
  // injected clock was moved on.
  if (d.TimerDue()) ran += d.RunDueTimers();
  // The swap lets a running task post another without changing the list being walked; the new one
  // runs in the next round.
  d.running_posted.swap(d.posted);
  for (auto& task : d.running_posted) {
    task();
    ++ran;
  }
  d.running_posted.clear();
  if (!d.posted.empty()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(d.wake_fd, &one, sizeof one);
  }
  // The round's callbacks have returned, so parked entries can be destroyed. One removed between
  // rounds keeps its callback, and what that captured, until here.
  d.retired_watches.clear();
  d.retired_timers.clear();
  return ran;
}

void EventLoop::Run() {
  impl_->quit = false;
  while (!impl_->quit) RunOnce(-1);
}

// The write ends a wait without limit in Run; a round in progress still finishes, posted tasks
// included.
void EventLoop::Quit() {
  impl_->quit = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(impl_->wake_fd, &one, sizeof one);
}

}  // namespace vt
