// Watches are found by id, never by pointer, while their descriptor's events
// are handed out: a callback may free any watch of the same descriptor, and a
// new one may take the freed one's address.
#include "host/avahi_loop_poll.h"

#include <sys/epoll.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace vt {

// Each id in by_fd has its entry in `watches`, which Rewatch relies on when it looks them up with
// at(). The maps hold pointers, so the raw AvahiWatch and AvahiTimeout handed to the library stay
// valid while other entries come and go.
struct AvahiLoopPoll::Impl {
  explicit Impl(EventLoop& event_loop) : loop(event_loop) {}

  EventLoop& loop;
  AvahiPoll api{};
  uint64_t next_id = 1;
  std::map<uint64_t, std::unique_ptr<AvahiWatch>> watches;
  std::map<int, std::vector<uint64_t>> by_fd;
  std::map<AvahiTimeout*, std::unique_ptr<AvahiTimeout>> timeouts;

  void Rewatch(int fd);
  void Dispatch(int fd, uint32_t events);
};

}  // namespace vt

// The library declares these two opaque; their shape is ours.
struct AvahiWatch {
  vt::AvahiLoopPoll::Impl* owner;
  uint64_t id;
  int fd;
  AvahiWatchEvent events;
  AvahiWatchEvent happened;  // during its callback only, as watch_get_events asks
  AvahiWatchCallback callback;
  void* userdata;
};

struct AvahiTimeout {
  vt::AvahiLoopPoll::Impl* owner;
  // 0 while nothing is scheduled: a timeout that is disarmed or has fired lives on until
  // TimeoutFree and can be armed again.
  vt::EventLoop::TimerId timer;
  AvahiTimeoutCallback callback;
  void* userdata;
};

namespace vt {
namespace {

struct EventPair {
  uint32_t epoll;
  int avahi;
};
// Both conversions walk this table, so an event added here is translated in both directions; bits
// outside it are dropped.
constexpr EventPair kEvents[] = {{EPOLLIN, AVAHI_WATCH_IN},
                                 {EPOLLOUT, AVAHI_WATCH_OUT},
                                 {EPOLLERR, AVAHI_WATCH_ERR},
                                 {EPOLLHUP, AVAHI_WATCH_HUP}};

uint32_t ToEpoll(int avahi) {
  uint32_t events = 0;
  for (const EventPair& pair : kEvents) {
    if ((avahi & pair.avahi) != 0) events |= pair.epoll;
  }
  return events;
}

int ToAvahi(uint32_t epoll) {
  int events = 0;
  for (const EventPair& pair : kEvents) {
    if ((epoll & pair.epoll) != 0) events |= pair.avahi;
  }
  return events;
}

// The library gives wall-clock deadlines (gettimeofday's); the loop counts
// delays. Rounded up, so a timeout never fires before its time.
std::chrono::milliseconds DelayUntil(const timeval& when) {
  timeval now{};
  gettimeofday(&now, nullptr);
  // The seconds are widened before the microseconds are added, so a negative microsecond
  // difference borrows correctly. From 9 s 999900 us to 10 s 100 us is 1000000 - 999800 = 200 us,
  // which rounds up to (200 + 999) / 1000 = 1 ms.
  const int64_t micros =
      (static_cast<int64_t>(when.tv_sec) - now.tv_sec) * 1000000 + (when.tv_usec - now.tv_usec);
  if (micros <= 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds((micros + 999) / 1000);
}

// Creation, update and freeing all come through here. The old timer is cancelled first, so a
// timeout has at most one pending, and a null `when` leaves it disarmed.
void ArmTimeout(AvahiTimeout* timeout, const timeval* when) {
  EventLoop& loop = timeout->owner->loop;
  if (timeout->timer != 0) loop.CancelTimer(timeout->timer);
  timeout->timer = 0;
  if (when == nullptr) return;
  timeout->timer = loop.AddTimer(DelayUntil(*when), false, [timeout] {
    // Fired timers are gone from the loop; the callback may free the timeout.
    timeout->timer = 0;
    timeout->callback(timeout, timeout->userdata);
  });
}

AvahiLoopPoll::Impl* OwnerOf(const AvahiPoll* api) {
  return static_cast<AvahiLoopPoll::Impl*>(api->userdata);
}

AvahiWatch* WatchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events,
                     AvahiWatchCallback callback, void* userdata) {
  AvahiLoopPoll::Impl* owner = OwnerOf(api);
  const uint64_t id = owner->next_id++;
  auto watch = std::make_unique<AvahiWatch>(
      AvahiWatch{owner, id, fd, events, static_cast<AvahiWatchEvent>(0), callback, userdata});
  AvahiWatch* raw = watch.get();
  owner->watches.emplace(id, std::move(watch));
  owner->by_fd[fd].push_back(id);
  // Comes after both maps are filled, because Rewatch looks up every id of the descriptor to build
  // the union.
  owner->Rewatch(fd);
  return raw;
}

void WatchUpdate(AvahiWatch* watch, AvahiWatchEvent events) {
  watch->events = events;
  watch->owner->Rewatch(watch->fd);
}

AvahiWatchEvent WatchGetEvents(AvahiWatch* watch) { return watch->happened; }

void WatchFree(AvahiWatch* watch) {
  // Owner and descriptor are copied because the watch is destroyed before Rewatch needs them. The
  // id must leave by_fd before that call, or at() would throw; and if it was the last one, Rewatch
  // erases the vector `ids` refers to, so `ids` is not used afterwards.
  AvahiLoopPoll::Impl* owner = watch->owner;
  const int fd = watch->fd;
  std::vector<uint64_t>& ids = owner->by_fd[fd];
  std::erase(ids, watch->id);
  owner->watches.erase(watch->id);
  owner->Rewatch(fd);
}

AvahiTimeout* TimeoutNew(const AvahiPoll* api, const timeval* when, AvahiTimeoutCallback callback,
                         void* userdata) {
  AvahiLoopPoll::Impl* owner = OwnerOf(api);
  auto timeout = std::make_unique<AvahiTimeout>(AvahiTimeout{owner, 0, callback, userdata});
  AvahiTimeout* raw = timeout.get();
  owner->timeouts.emplace(raw, std::move(timeout));
  ArmTimeout(raw, when);
  return raw;
}

void TimeoutUpdate(AvahiTimeout* timeout, const timeval* when) { ArmTimeout(timeout, when); }

void TimeoutFree(AvahiTimeout* timeout) {
  // Disarmed before it is destroyed, since a pending timer's callback holds this pointer.
  ArmTimeout(timeout, nullptr);
  timeout->owner->timeouts.erase(timeout);
}

}  // namespace

// Brings the loop's single watch on `fd` in line with the library's watches: removed when none is
// left, otherwise set to the union of their events. A reading and a writing watch together give
// EPOLLIN | EPOLLOUT.
void AvahiLoopPoll::Impl::Rewatch(int fd) {
  auto it = by_fd.find(fd);
  if (it == by_fd.end()) return;
  if (it->second.empty()) {
    by_fd.erase(it);
    loop.Unwatch(fd);
    return;
  }
  int wanted = 0;
  for (uint64_t id : it->second) wanted |= watches.at(id)->events;
  const uint32_t events = ToEpoll(wanted);
  // A false from Modify is taken to mean that the loop has no watch on `fd` yet, so the first
  // watch of a descriptor goes on to Watch.
  if (!loop.Modify(fd, events)) {
    loop.Watch(fd, events, [this, fd](uint32_t happened) { Dispatch(fd, happened); });
  }
}

void AvahiLoopPoll::Impl::Dispatch(int fd, uint32_t events) {
  auto it = by_fd.find(fd);
  if (it == by_fd.end()) return;
  // A copy, because a callback may add or free watches on this descriptor and so change or erase
  // the stored vector. A watch added meanwhile is not in the copy and gets no share of these
  // events.
  const std::vector<uint64_t> ids = it->second;
  for (uint64_t id : ids) {
    auto watch = watches.find(id);
    if (watch == watches.end()) continue;  // freed by an earlier callback
    AvahiWatch* w = watch->second.get();
    // Errors and hang-ups reach every watch, as poll reports them.
    const int happened =
        ToAvahi(events) & (w->events | static_cast<int>(AVAHI_WATCH_ERR | AVAHI_WATCH_HUP));
    // If EPOLLIN and EPOLLHUP arrive together, a watch that wants only output is told
    // AVAHI_WATCH_HUP; on EPOLLIN alone it gets 0 and is not called.
    if (happened == 0) continue;
    w->happened = static_cast<AvahiWatchEvent>(happened);
    w->callback(w, fd, w->happened, w->userdata);
    // Looked up again because the callback may have freed its own watch, leaving `w` dangling.
    if (watches.count(id) != 0) w->happened = static_cast<AvahiWatchEvent>(0);
  }
}

AvahiLoopPoll::AvahiLoopPoll(EventLoop& loop) : impl_(std::make_unique<Impl>(loop)) {
  // The values follow the order of AvahiPoll's fields, userdata first; OwnerOf casts that pointer
  // back to Impl.
  impl_->api = AvahiPoll{impl_.get(), WatchNew,   WatchUpdate,   WatchGetEvents,
                         WatchFree,   TimeoutNew, TimeoutUpdate, TimeoutFree};
}

AvahiLoopPoll::~AvahiLoopPoll() {
  // The loop's callbacks hold pointers to the Impl and its timeouts, so they are taken out of the
  // loop before impl_ is destroyed.
  for (auto& [fd, ids] : impl_->by_fd) impl_->loop.Unwatch(fd);
  for (auto& [raw, timeout] : impl_->timeouts) {
    if (timeout->timer != 0) impl_->loop.CancelTimer(timeout->timer);
  }
}

const AvahiPoll* AvahiLoopPoll::poll() const { return &impl_->api; }

}  // namespace vt
