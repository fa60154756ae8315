// Signals as loop events: the watched signals are blocked for the process
// and read from a signalfd, so a restart or stop runs between two events of
// the loop, never in the middle of one.
#pragma once

#include <initializer_list>
#include <optional>

namespace vt {

class SignalWatch {
 public:
  explicit SignalWatch(std::initializer_list<int> signals);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // The next pending signal, or nothing when none is pending.
  std::optional<int> Next();

 private:
  int fd_ = -1;
};

}  // namespace vt
