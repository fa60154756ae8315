// Wall-clock seconds for session last-request times, injectable so that the
// idle sweep is tested without waiting.
#pragma once

#include <cstdint>

namespace vt {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual int64_t NowSeconds() const = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t NowSeconds() const override;
};

}  // namespace vt
