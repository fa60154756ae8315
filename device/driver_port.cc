#include "device/driver_port.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "device/zero_filled_id.h"
#include "platform/byte_order.h"

namespace vt {
namespace {

// Buffer lengths of the driver's requests. Where a request has both an input
// and an output, one buffer carries both and the answer overwrites the input.
constexpr size_t kSerialAnswerSize = 12;
constexpr size_t kSelectInputSize = 12;
constexpr size_t kSelectAnswerSize = 4;
constexpr size_t kMemoryRequestSize = 248;
constexpr size_t kWordRequestSize = 4;

constexpr size_t kMemoryStartOffset = 0;
constexpr size_t kMemoryCountOffset = 4;
constexpr size_t kMemoryDataOffset = 8;
constexpr size_t kSerialOffset = 4;
constexpr size_t kIdentifierOffset = 4;

constexpr int32_t kDrvFailed = -1;

bool CountInRange(uint32_t count) { return count >= 1 && count <= kDrvMaxMemoryCount; }

}  // namespace

bool DriverPort::DrvOpen() {
  if (handle_ != kInvalidDeviceHandle) return true;
  handle_ = io_.Open(kDriverEndpoint);
  if (handle_ == kInvalidDeviceHandle) reporter_.Report(EndpointAbsent(kDriverEndpoint));
  return handle_ != kInvalidDeviceHandle;
}

void DriverPort::CloseHandle() {
  // A handle whose close failed stays ours; the next operation reuses it.
  if (handle_ != kInvalidDeviceHandle && io_.Close(handle_)) handle_ = kInvalidDeviceHandle;
}

bool DriverPort::Exchange(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) {
  uint32_t error = 0;
  const bool ok = io_.Control(handle_, code, in, out, &error);
  if (!ok) reporter_.Report(RequestFailed(error));
  CloseHandle();
  return ok;
}

bool DriverPort::Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (!Exchange(code, in, out)) return false;
  reporter_.Report(Reached());
  return true;
}

int32_t DriverPort::DrvSelect(const uint8_t* id, uint16_t code) {
  if (!DrvOpen()) return kDrvSelectNoDevice;
  std::array<uint8_t, kSelectInputSize> buffer{};
  StoreLe32(buffer.data(), code);
  const std::array<uint8_t, 8> filled = ZeroFilledId(id);
  std::copy(filled.begin(), filled.end(), buffer.begin() + kIdentifierOffset);
  if (!Request(kIoctlSelect, buffer, std::span(buffer).first(kSelectAnswerSize))) {
    return kDrvSelectFailed;
  }
  return LoadLeI32(buffer.data());
}

void DriverPort::DrvRelease() {
  if (!DrvOpen()) return;
  Request(kIoctlRelease, {}, {});
}

int32_t DriverPort::DrvReadSerial(uint8_t serial[8]) {
  if (!DrvOpen()) return kDrvFailed;
  std::array<uint8_t, kSerialAnswerSize> answer{};
  if (!Request(kIoctlReadSerial, {}, answer)) return kDrvFailed;
  // Copied whatever the status says; the caller looks at them only on 0.
  std::memcpy(serial, answer.data() + kSerialOffset, 8);
  return LoadLeI32(answer.data());
}

int32_t DriverPort::DrvReadMemory(uint32_t start, uint32_t count, uint8_t* out) {
  if (!CountInRange(count)) return kDrvFailed;
  if (!DrvOpen()) return kDrvFailed;
  std::array<uint8_t, kMemoryRequestSize> buffer{};
  StoreLe32(buffer.data() + kMemoryStartOffset, start);
  StoreLe32(buffer.data() + kMemoryCountOffset, count);
  if (!Request(kIoctlReadMemory, buffer, buffer)) return kDrvFailed;
  std::memcpy(out, buffer.data() + kMemoryDataOffset, count);
  return LoadLeI32(buffer.data());
}

int32_t DriverPort::DrvWriteMemory(uint32_t start, uint32_t count, const uint8_t* data) {
  if (!CountInRange(count)) return kDrvFailed;
  if (!DrvOpen()) return kDrvFailed;
  std::array<uint8_t, kMemoryRequestSize> buffer{};
  StoreLe32(buffer.data() + kMemoryStartOffset, start);
  StoreLe32(buffer.data() + kMemoryCountOffset, count);
  std::memcpy(buffer.data() + kMemoryDataOffset, data, count);
  if (!Request(kIoctlWriteMemory, buffer, buffer)) return kDrvFailed;
  return LoadLeI32(buffer.data());
}

int32_t DriverPort::DrvRandom(uint32_t value) {
  if (!DrvOpen()) return kDrvFailed;
  std::array<uint8_t, kWordRequestSize> buffer{};
  StoreLe32(buffer.data(), value);
  if (!Request(kIoctlRandom, buffer, buffer)) return kDrvFailed;
  return LoadLeI32(buffer.data());
}

int32_t DriverPort::DrvStatusValue() {
  if (!DrvOpen()) return kDrvStatusNoDevice;
  std::array<uint8_t, kWordRequestSize> buffer{};  // the input carries no value: zeros
  if (!Exchange(kIoctlStatusValue, buffer, buffer)) return kDrvStatusFailed;
  const int32_t value = LoadLeI32(buffer.data());
  reporter_.Report(Reached(value >= 0 && value <= 0xFFFF
                               ? std::optional<uint16_t>(static_cast<uint16_t>(value))
                               : std::nullopt));
  return value;
}

void DriverPort::DrvProbe() {
  if (!DrvOpen()) return;
  reporter_.Report(Reached());
  CloseHandle();
}

}  // namespace vt
