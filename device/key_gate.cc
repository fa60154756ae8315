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

}  // namespace vt
