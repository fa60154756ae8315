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
// Ownership: borrows the loop and the services, which must outlive it; owns
// the key thread. Made after the loop and gone before it; the session server
// that uses it must go first. Ending waits for the job in progress only.
#pragma once

#include <chrono>
#include <functional>

#include "platform/event_loop.h"
#include "server/key_services.h"
#include "server/key_thread.h"

namespace vt {

class KeyHandOff {
 public:
  static constexpr std::chrono::milliseconds kProbeInterval{10000};
  static constexpr std::chrono::milliseconds kNotAnsweringProbeInterval{1000};

  // `probe_interval`: between probes while the key answers (tests that
  // count the key's requests move their clock by hours).
  KeyHandOff(EventLoop& loop, KeyServices& services,
             std::chrono::milliseconds probe_interval = kProbeInterval);
  ~KeyHandOff();
  KeyHandOff(const KeyHandOff&) = delete;
  KeyHandOff& operator=(const KeyHandOff&) = delete;

  KeyServices& services() { return services_; }
  KeyThread& thread() { return thread_; }
  bool answering() const { return services_.answering(); }
  // On the loop after each job: tells the watch's changes and, when the key
  // stopped answering, brings the next probe forward.
  void AfterJob();

 private:
  void ScheduleProbe(std::chrono::milliseconds delay);
  void SubmitProbe();

  EventLoop& loop_;
  KeyServices& services_;
  std::chrono::milliseconds probe_interval_;
  EventLoop::TimerId probe_timer_ = 0;
  std::chrono::milliseconds probe_delay_{0};
  bool probe_queued_ = false;
  KeyThread thread_;  // last: it goes first, before anything its jobs use
};

}  // namespace vt
