// Keeps a key that does not answer from holding every request for the whole
// answer timeout: a DeviceIo between the backends and the real one. While
// the key watch says the key does not answer (an exchange timed out), every
// open fails at once, without asking the key, exactly as when no key is
// attached: the backends then give the failures they give for an absent key.
// Only a probe still reaches the key: Probe(work) lets `work` through, and
// what its exchanges find tells the watch whether the key answers again.
//
// Given a clock, the gate also says when the exchange in progress (one
// Control, the only call that waits on the key) started, so that another
// thread can tell a key that hangs from one that is merely slow long before
// the answer timeout.
//
// Threads: one at a time, the key thread's while the server runs;
// exchange_started() from any thread.
// Ownership: borrows the inner DeviceIo, the watch and the clock, which must
// outlive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "device/key_watch.h"
#include "platform/clock.h"
#include "platform/device_io.h"

namespace vt {

class KeyGate final : public DeviceIo {
 public:
  KeyGate(DeviceIo& inner, KeyWatch& watch) : inner_(inner), watch_(watch) {}

  // Runs `work` with the gate open.
  void Probe(const std::function<void()>& work);
  // Before any exchange: the clock exchanges are stamped by; none: not stamped.
  void set_clock(const TimerClock* clock) { clock_ = clock; }
  // When the exchange in progress started; nothing when none is.
  std::optional<TimerClock::TimePoint> exchange_started() const;

  DeviceHandle Open(const std::string& endpoint) override;
  bool Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
               std::span<uint8_t> out, uint32_t* error) override;
  bool Close(DeviceHandle handle) override { return inner_.Close(handle); }
  bool ListInterfaces(const std::string& class_guid, std::vector<std::string>* members) override {
    return inner_.ListInterfaces(class_guid, members);
  }

 private:
  static constexpr int64_t kNoExchange = std::numeric_limits<int64_t>::min();

  DeviceIo& inner_;
  KeyWatch& watch_;
  const TimerClock* clock_ = nullptr;
  std::atomic<int64_t> exchange_started_{kNoExchange};  // the clock's ticks
  bool probing_ = false;
};

}  // namespace vt
