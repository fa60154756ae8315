#include "device/key_gate.h"

namespace vt {

void KeyGate::Probe(const std::function<void()>& work) {
  probing_ = true;
  watch_.set_probing(true);
  work();
  watch_.set_probing(false);
  probing_ = false;
}

DeviceHandle KeyGate::Open(const std::string& endpoint) {
  if (!watch_.answering() && !probing_) return kInvalidDeviceHandle;
  return inner_.Open(endpoint);
}

bool KeyGate::Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
                      std::span<uint8_t> out, uint32_t* error) {
  if (clock_ == nullptr) return inner_.Control(handle, code, in, out, error);
  exchange_started_.store(clock_->Now().time_since_epoch().count(), std::memory_order_release);
  const bool answered = inner_.Control(handle, code, in, out, error);
  exchange_started_.store(kNoExchange, std::memory_order_release);
  return answered;
}

std::optional<TimerClock::TimePoint> KeyGate::exchange_started() const {
  const int64_t started = exchange_started_.load(std::memory_order_acquire);
  if (started == kNoExchange) return std::nullopt;
  return TimerClock::TimePoint(TimerClock::TimePoint::duration(started));
}

}  // namespace vt
