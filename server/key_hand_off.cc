#include "server/key_hand_off.h"

namespace vt {

KeyHandOff::KeyHandOff(EventLoop& loop, KeyServices& services,
                       std::chrono::milliseconds probe_interval)
    : loop_(loop), services_(services), probe_interval_(probe_interval), thread_(loop) {
  services_.watch().set_publish_on_request(true);
  // The first probe before anything else, as the program starts: the key's
  // state is known (and told) before the server listens.
  services_.Probe();
  services_.watch().Publish();
  ScheduleProbe(services_.answering() ? probe_interval_ : kNotAnsweringProbeInterval);
}

KeyHandOff::~KeyHandOff() {
  if (probe_timer_ != 0) loop_.CancelTimer(probe_timer_);
}

void KeyHandOff::AfterJob() {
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
