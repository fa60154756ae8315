// Keeps a key that does not answer from holding every request for the whole
// answer timeout: a DeviceIo between the backends and the real one. Once an
// exchange times out (kErrorSemTimeout) the key is "not answering" and every
// open fails at once, without asking the key, exactly as when no key is
// attached (the backends then give the failures they give for an absent
// key). Only a probe still reaches the key, below the gate: Probe(work) runs
// it and, when it says the key answered, the key counts as answering again.
//
// Threads: the DeviceIo calls and Probe come from one thread at a time (the
// key thread while the server runs); answering() may be read from any thread.
// Ownership: borrows the inner DeviceIo, which must outlive it.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/device_io.h"

namespace vt {

class KeyGate final : public DeviceIo {
 public:
  explicit KeyGate(DeviceIo& inner) : inner_(inner) {}

  bool answering() const { return answering_.load(); }
  // Runs `work`, which asks the key past the gate and returns whether it answered.
  void Probe(const std::function<bool()>& work);

  DeviceHandle Open(const std::string& endpoint) override;
  bool Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
               std::span<uint8_t> out, uint32_t* error) override;
  bool Close(DeviceHandle handle) override { return inner_.Close(handle); }
  bool ListInterfaces(const std::string& class_guid, std::vector<std::string>* members) override {
    return inner_.ListInterfaces(class_guid, members);
  }

 private:
  DeviceIo& inner_;
  std::atomic<bool> answering_ = true;
};

}  // namespace vt
