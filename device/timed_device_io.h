// A DeviceIo that times each request to the key: it passes every call to the
// inner one and records how long each Control took, answered or not. The
// backends talk to the key through it, so every key transaction is counted
// wherever it runs.
//
// Ownership: borrows the inner DeviceIo and the histogram, which must
// outlive it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/duration_histogram.h"

namespace vt {

class TimedDeviceIo final : public DeviceIo {
 public:
  TimedDeviceIo(DeviceIo& inner, DurationHistogram& durations)
      : inner_(inner), durations_(durations) {}

  DeviceHandle Open(const std::string& endpoint) override { return inner_.Open(endpoint); }
  bool Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
               std::span<uint8_t> out, uint32_t* error) override {
    const auto started = std::chrono::steady_clock::now();
    const bool ok = inner_.Control(handle, code, in, out, error);
    durations_.Record(std::chrono::steady_clock::now() - started);
    return ok;
  }
  bool Close(DeviceHandle handle) override { return inner_.Close(handle); }
  bool ListInterfaces(const std::string& class_guid, std::vector<std::string>* members) override {
    return inner_.ListInterfaces(class_guid, members);
  }

 private:
  DeviceIo& inner_;
  DurationHistogram& durations_;
};

}  // namespace vt
