#include "server/key_hand_off.h"

#include <chrono>
#include <optional>
#include <utility>

namespace vt {

KeyHandOff::KeyHandOff(EventLoop& loop, KeyServices& services,
                       std::chrono::milliseconds probe_interval)
    : loop_(loop), services_(services), probe_interval_(probe_interval), thread_(loop) {
  // Before any job: the thread stamps no exchange before it has one.
  services_.gate().set_clock(&loop_.clock());
  services_.watch().set_publish_on_request(true);
  // The first probe before anything else, as the program starts: the key's
  // state is known (and told) before the server listens.
  services_.Probe();
  services_.watch().Publish();
  ScheduleProbe(services_.answering() ? probe_interval_ : kNotAnsweringProbeInterval);
}

KeyHandOff::~KeyHandOff() {
  if (probe_timer_ != 0) loop_.CancelTimer(probe_timer_);
  if (exchange_timer_ != 0) loop_.CancelTimer(exchange_timer_);
}

KeyThread::JobId KeyHandOff::Submit(KeyThread::Step work, KeyThread::Step done,
                                    KeyThread::Step stand_in) {
  const KeyThread::JobId id = thread_.Submit(std::move(work), std::move(done), std::move(stand_in));
  if (exchange_timer_ == 0) WatchExchangeAfter(suspicion_limit_);
  return id;
}

void KeyHandOff::WatchExchangeAfter(std::chrono::milliseconds delay) {
  if (exchange_timer_ != 0) loop_.CancelTimer(exchange_timer_);
  exchange_timer_ = loop_.AddTimer(delay, false, [this] {
    exchange_timer_ = 0;
    WatchExchange();
  });
}

void KeyHandOff::WatchExchange() {
  const std::optional<TimerClock::TimePoint> started = services_.gate().exchange_started();
  if (suspected_ && started == suspected_exchange_) {
    WatchExchangeAfter(kSuspectedRecheck);
    return;
  }
  suspected_ = false;
  if (!started) {
    if (thread_.Busy() || thread_.Waiting() > 0) WatchExchangeAfter(suspicion_limit_);
    return;
  }
  const auto age = loop_.clock().Now() - *started;
  if (age < suspicion_limit_) {
    WatchExchangeAfter(std::chrono::ceil<std::chrono::milliseconds>(suspicion_limit_ - age));
    return;
  }
  suspected_ = true;
  suspected_exchange_ = *started;
  WatchExchangeAfter(kSuspectedRecheck);
  for (auto& [stand_in, done] : thread_.TakeWaiting()) {
    stand_in();
    if (done) done();
  }
}

void KeyHandOff::AfterJob() {
  // The suspected exchange has ended when a job finishes without it.
  if (suspected_ && services_.gate().exchange_started() != suspected_exchange_) suspected_ = false;
  services_.watch().Publish();
  if (!services_.answering() && !probe_queued_ && probe_delay_ > kNotAnsweringProbeInterval) {
    ScheduleProbe(kNotAnsweringProbeInterval);
  }
}

void KeyHandOff::ScheduleProbe(std::chrono::milliseconds delay) {
  if (probe_timer_ != 0) loop_.CancelTimer(probe_timer_);
  probe_delay_ = delay;
  probe_timer_ = loop_.AddTimer(delay, false, [this] {
    probe_timer_ = 0;
    SubmitProbe();
  });
}

void KeyHandOff::SubmitProbe() {
  probe_queued_ = true;
  thread_.Submit(
      [this] { services_.Probe(); },
      [this] {
        probe_queued_ = false;
        AfterJob();
        ScheduleProbe(services_.answering() ? probe_interval_ : kNotAnsweringProbeInterval);
      });
}

}  // namespace vt
