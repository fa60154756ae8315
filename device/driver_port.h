// The key's driver port: one synchronous control request per operation, on a
// handle opened on demand and closed right after. Results are signed 32-bit
// numbers: 0 success; -1, -16, -17, -80, -81 for the failures named below.
//
// Ownership: borrows the DeviceIo, which must outlive it. Not thread-safe: the
// one handle is shared by all operations, as the server runs on one thread.
// The handle stays open between operations only when a close failed; the next
// operation then reuses it.
#pragma once

#include <cstdint>
#include <span>

#include "device/key_finding.h"
#include "platform/device_io.h"

namespace vt {

inline constexpr char kDriverEndpoint[] = "VTWINNT";

inline constexpr uint32_t kIoctlReadSerial = 0x8EF76084;
inline constexpr uint32_t kIoctlSelect = 0x8EF76088;
inline constexpr uint32_t kIoctlRelease = 0x8EF7608C;
inline constexpr uint32_t kIoctlReadMemory = 0x8EF76094;
inline constexpr uint32_t kIoctlWriteMemory = 0x8EF7A098;
inline constexpr uint32_t kIoctlRandom = 0x8EF7A0A4;
inline constexpr uint32_t kIoctlStatusValue = 0x8EF760B4;

// The most bytes one memory request reads or writes.
inline constexpr uint32_t kDrvMaxMemoryCount = 240;

inline constexpr int32_t kDrvSelectNoDevice = -16;
inline constexpr int32_t kDrvSelectFailed = -17;
inline constexpr int32_t kDrvStatusNoDevice = -80;
inline constexpr int32_t kDrvStatusFailed = -81;

class DriverPort {
 public:
  // Each step's finding goes to `observer` (may be null), which must outlive it.
  explicit DriverPort(DeviceIo& io, KeyObserver* observer = nullptr)
      : io_(io), reporter_(DevicePath::kDriverPort, observer) {}

  // `id`: up to 8 bytes, ending at a zero byte or after 8 bytes.
  int32_t DrvSelect(const uint8_t* id, uint16_t code);
  void DrvRelease();
  int32_t DrvReadSerial(uint8_t serial[8]);
  int32_t DrvReadMemory(uint32_t start, uint32_t count, uint8_t* out);
  // Returns a result like DrvReadMemory, so a failed write is never taken for success.
  int32_t DrvWriteMemory(uint32_t start, uint32_t count, const uint8_t* data);
  int32_t DrvRandom(uint32_t value);
  int32_t DrvStatusValue();

  // Opens the endpoint and closes it again: whether the path reaches the key,
  // without asking it anything (every request needs credentials).
  void DrvProbe();
  // Whether the last step reached the key: a refusal did, an absent endpoint
  // or a key that went away did not.
  bool key_reached() const { return reporter_.reached(); }

 private:
  bool DrvOpen();
  void CloseHandle();
  // Sends one request on the open handle, then closes it whatever the
  // outcome. Exchange reports a failure only; Request also the answer.
  bool Exchange(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out);
  bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out);
  DeviceIo& io_;
  KeyReporter reporter_;
  DeviceHandle handle_ = kInvalidDeviceHandle;
};

}  // namespace vt
