#include "device/key_gate.h"

namespace vt {

void KeyGate::Probe(const std::function<bool()>& work) {
  if (work()) answering_ = true;
}

DeviceHandle KeyGate::Open(const std::string& endpoint) {
  if (!answering_) return kInvalidDeviceHandle;
  return inner_.Open(endpoint);
}

bool KeyGate::Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
                      std::span<uint8_t> out, uint32_t* error) {
  const bool ok = inner_.Control(handle, code, in, out, error);
  if (!ok && *error == kErrorSemTimeout) answering_ = false;
  return ok;
}

}  // namespace vt
