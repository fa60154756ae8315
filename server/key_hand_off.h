// The key's services while a loop runs: their key thread, and the probe that
// keeps the key's state known. A request that needs the key is handed to the
// thread by the session server (SetKeyHandOff); the watch's changes are told
// on the loop, after the job that found them.
//
// The first probe runs on the caller's thread when the hand-off is made (no
// job can run yet); the later ones on the key thread like requests, every
// 10 s while the key answers and every second while it does not (a probe of a key that
// does not answer waits out the answer timeout; meanwhile requests are
// answered on the loop, as with no key, and never wait behind it).
//
// A key that hangs is suspected long before its answer timeout: while the
// one exchange in progress (a single Control, stamped by the gate on the
// loop's clock) has gone unanswered for longer than the suspicion limit, the
// requests waiting behind it are taken out of the queue and answered on the
// loop by their stand-ins (the same handlers over no key, as when the key
// does not answer), and so is every new request, until that exchange ends
// or the probe decides. The exchange itself keeps its full answer timeout:
// a key that is only slow answers it and is never suspected, since each of
// its exchanges stays under the limit. The exchange is looked at only while
// the thread has work, when it would reach the limit.
//
// Ownership: borrows the loop and the services, which must outlive it; owns
// the key thread. Made after the loop and gone before it; the session server
// that uses it must go first. Ending waits for the job in progress only.
#pragma once

#include <chrono>
#include <functional>

#include "platform/event_loop.h"
#include "server/key_access.h"
#include "server/key_services.h"
#include "server/key_thread.h"

namespace vt {

class KeyHandOff final : public KeyAccess {
 public:
  static constexpr std::chrono::milliseconds kProbeInterval{10000};
  static constexpr std::chrono::milliseconds kNotAnsweringProbeInterval{1000};
  static constexpr std::chrono::milliseconds kDefaultSuspicionLimit{1000};
  // How often a suspected exchange is looked at again to see it end.
  static constexpr std::chrono::milliseconds kSuspectedRecheck{50};

  // `probe_interval`: between probes while the key answers (tests that
  // count the key's requests move their clock by hours).
  KeyHandOff(EventLoop& loop, KeyServices& services,
             std::chrono::milliseconds probe_interval = kProbeInterval);
  ~KeyHandOff();
  KeyHandOff(const KeyHandOff&) = delete;
  KeyHandOff& operator=(const KeyHandOff&) = delete;

  KeyServices& services() { return services_; }
  KeyThread& thread() { return thread_; }
  void set_suspicion_limit(std::chrono::milliseconds limit) { suspicion_limit_ = limit; }

  // --- KeyAccess, for the request route ----------------------------------------
  // False while the key does not answer, or is suspected of hanging.
  bool answering() const override { return services_.answering() && !suspected_; }
  FrameHandler* family(Family family) override { return services_.family(family); }
  FrameHandler* no_key_family(Family family) override { return services_.no_key_family(family); }
  // Queues a request's job on the key thread (KeyThread::Submit) and watches
  // the exchanges while there is work.
  JobId Submit(std::function<void()> work, std::function<void()> done,
               std::function<void()> stand_in) override;
  void Cancel(JobId id) override { thread_.Cancel(id); }
  // On the loop after each job: tells the watch's changes and, when the key
  // stopped answering, brings the next probe forward.
  void AfterJob() override;

 private:
  void ScheduleProbe(std::chrono::milliseconds delay);
  void SubmitProbe();
  void WatchExchangeAfter(std::chrono::milliseconds delay);
  // Suspects the exchange in progress once it is past the limit, clears the
  // suspicion once it has ended, and looks again when that could change.
  void WatchExchange();

  EventLoop& loop_;
  KeyServices& services_;
  std::chrono::milliseconds probe_interval_;
  EventLoop::TimerId probe_timer_ = 0;
  std::chrono::milliseconds probe_delay_{0};
  bool probe_queued_ = false;
  std::chrono::milliseconds suspicion_limit_ = kDefaultSuspicionLimit;
  EventLoop::TimerId exchange_timer_ = 0;
  bool suspected_ = false;
  TimerClock::TimePoint suspected_exchange_;  // when the suspected exchange started
  KeyThread thread_;                          // last: it goes first, before anything its jobs use
};

}  // namespace vt
