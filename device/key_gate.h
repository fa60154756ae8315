// Keeps a key that does not answer from holding every request for the whole
// answer timeout: a DeviceIo between the backends and the real one. While
// the key watch says the key does not answer (an exchange timed out), every
// open fails at once, without asking the key, exactly as when no key is
// attached: the backends then give the failures they give for an absent key.
// Only a probe still reaches the key: Probe(work) lets `work` through, and
// what its exchanges find tells the watch whether the key answers again.
//
// Threads: one at a time, the key thread's while the server runs.
// Ownership: borrows the inner DeviceIo and the watch, which must outlive it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device/key_watch.h"
#include "platform/device_io.h"

namespace vt {

class KeyGate final : public DeviceIo {
 public:
  KeyGate(DeviceIo& inner, KeyWatch& watch) : inner_(inner), watch_(watch) {}

  // Runs `work` with the gate open.
  void Probe(const std::function<void()>& work);

  DeviceHandle Open(const std::string& endpoint) override;
  bool Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
               std::span<uint8_t> out, uint32_t* error) override {
    return inner_.Control(handle, code, in, out, error);
  }
  bool Close(DeviceHandle handle) override { return inner_.Close(handle); }
  bool ListInterfaces(const std::string& class_guid, std::vector<std::string>* members) override {
    return inner_.ListInterfaces(class_guid, members);
  }

 private:
  DeviceIo& inner_;
  KeyWatch& watch_;
  bool probing_ = false;
};

}  // namespace vt
