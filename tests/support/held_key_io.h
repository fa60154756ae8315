// A key the test can hold: while held, every request waits inside it until
// released, so a test can keep the key thread busy while the loop serves
// others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_io.h"

namespace vt::test {

class HeldKeyIo final : public DeviceIo {
 public:
  explicit HeldKeyIo(std::unique_ptr<DeviceIo> inner) : inner_(std::move(inner)) {}

  DeviceHandle Open(const std::string& endpoint) override { return inner_->Open(endpoint); }
  bool Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
               std::span<uint8_t> out, uint32_t* error) override {
    {
      std::unique_lock lock(mutex_);
      ++requests_;
      if (hold_) {
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_; });
        --waiting_;
      }
    }
    return inner_->Control(handle, code, in, out, error);
  }
  bool Close(DeviceHandle handle) override { return inner_->Close(handle); }
  bool ListInterfaces(const std::string& guid, std::vector<std::string>* members) override {
    return inner_->ListInterfaces(guid, members);
  }

  void Hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // True once a request waits in the held key.
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return waiting_ > 0; });
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::unique_ptr<DeviceIo> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  int waiting_ = 0;
  int requests_ = 0;
};

}  // namespace vt::test
