#include "device/usb_interface.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "device/device_info_set.h"
#include "device/zero_filled_id.h"
#include "platform/byte_order.h"

namespace vt {
namespace {

// Command record layout.
constexpr size_t kKindOffset = 0;
constexpr size_t kOpcodeOffset = 1;
constexpr size_t kParameterOffset = 2;
constexpr size_t kSecondParameterOffset = 4;
constexpr size_t kLengthOffset = 6;
constexpr size_t kDataOffset = 8;
constexpr size_t kIdentifierOffset = 16;
constexpr size_t kCodeOffset = 24;
constexpr size_t kMarkOffset = 26;

constexpr uint8_t kKindIdentified = 27;
constexpr uint8_t kKindSerial = 8;

constexpr uint8_t kOpSerial = 1;
constexpr uint8_t kOpReadChunk = 0x22;
constexpr uint8_t kOpRandom = 0x23;
constexpr uint8_t kOpStatus = 0x24;
constexpr uint8_t kOpSelect = 0x31;
constexpr uint8_t kOpWriteChunk = 0x32;
constexpr uint8_t kOpCrypt = 0x74;

// Rejects a transfer outside the window before anything is sent.
bool InWindow(uint16_t start, uint16_t count) {
  return start < kUsbWindowSize && int{start} + int{count} <= kUsbWindowSize;
}

}  // namespace

DeviceHandle UsbInterface::UsbOpen(int member_index) {
  // Every resource below is released on every path by its owner's destructor:
  // the list by DeviceInfoSet, the detail buffer by unique_ptr.
  auto folder = [] { return std::string("the interface folder ") + kUsbInterfaceClassGuid; };
  std::optional<DeviceInfoSet> list = DeviceInfoSet::ForClass(io_, kUsbInterfaceClassGuid);
  if (!list) {
    reporter_.Report(NotReached(folder() + " cannot be read"));
    return kInvalidDeviceHandle;
  }
  size_t interface_index = 0;
  if (!list->EnumInterface(member_index, &interface_index)) {
    reporter_.Report(NotReached("no member in " + folder()));
    return kInvalidDeviceHandle;
  }
  size_t required = 0;
  uint32_t error = 0;
  std::unique_ptr<uint8_t[]> detail;
  if (!list->GetInterfaceDetail(interface_index, nullptr, 0, &required, &error) &&
      error == kErrorInsufficientBuffer && required >= kInterfaceDetailHeaderSize) {
    detail.reset(new (std::nothrow) uint8_t[required]);
  }
  if (detail) StoreLe32(detail.get(), kInterfaceDetailHeaderSize);
  if (!detail ||
      !list->GetInterfaceDetail(interface_index, detail.get(), required, nullptr, &error)) {
    reporter_.Report(NotReached("the detail of a member of " + folder() + " cannot be read"));
    return kInvalidDeviceHandle;
  }
  const std::string path = DeviceInfoSet::DetailPath(detail.get(), required);
  const DeviceHandle handle = io_.Open(path);
  if (handle == kInvalidDeviceHandle) reporter_.Report(EndpointAbsent(path));
  return handle;
}

void UsbInterface::CloseHandle() {
  if (handle_ != kInvalidDeviceHandle && io_.Close(handle_)) handle_ = kInvalidDeviceHandle;
}

int32_t UsbInterface::UsbFail(uint32_t error) {
  // `error` was taken before the close, which must not overwrite it.
  CloseHandle();
  if (error == kErrorGenFailure) return kUsbGenFailure;
  if (error == kErrorInvalidParameter) return kUsbInvalidParameter;
  return kUsbOtherFailure;
}

UsbInterface::Record UsbInterface::MakeRecord(uint8_t opcode, const uint8_t* id, uint16_t code) {
  Record record{};
  record[kKindOffset] = kKindIdentified;
  record[kOpcodeOffset] = opcode;
  const std::array<uint8_t, 8> filled = ZeroFilledId(id);
  std::copy(filled.begin(), filled.end(), record.begin() + kIdentifierOffset);
  StoreLe16(record.data() + kCodeOffset, code);
  record[kMarkOffset] = kUsbRecordMark;
  return record;
}

int32_t UsbInterface::Exchange(const Record& record, Record* answer) {
  if (handle_ == kInvalidDeviceHandle) handle_ = UsbOpen(0);
  if (handle_ == kInvalidDeviceHandle) return kUsbNoDevice;
  answer->fill(0);
  uint32_t error = 0;
  if (!io_.Control(handle_, kUsbIoctl, record, *answer, &error)) {
    reporter_.Report(RequestFailed(error));
    return UsbFail(error);
  }
  CloseHandle();
  return 0;
}

int32_t UsbInterface::Transact(const Record& record, Record* answer) {
  const int32_t result = Exchange(record, answer);
  if (result == 0) reporter_.Report(Reached());
  return result;
}

void UsbInterface::UsbProbe() {
  if (handle_ == kInvalidDeviceHandle) handle_ = UsbOpen(0);
  if (handle_ == kInvalidDeviceHandle) return;
  reporter_.Report(Reached());
  CloseHandle();
}

int32_t UsbInterface::UsbSelect(const uint8_t* id, uint16_t code) {
  Record answer{};
  return Transact(MakeRecord(kOpSelect, id, code), &answer);
}

int32_t UsbInterface::UsbReadSerial(uint8_t serial[8]) {
  // The serial request carries neither identifier, code nor record mark.
  Record record{};
  record[kKindOffset] = kKindSerial;
  record[kOpcodeOffset] = kOpSerial;
  StoreLe16(record.data() + kLengthOffset, 8);
  Record answer{};
  const int32_t result = Transact(record, &answer);
  if (result == 0) std::memcpy(serial, answer.data(), 8);
  return result;
}

int32_t UsbInterface::UsbReadChunk(const uint8_t* id, uint16_t code, uint16_t start, uint16_t count,
                                   uint8_t* out) {
  if (count > kUsbChunkSize) return kUsbInvalidParameter;
  Record record = MakeRecord(kOpReadChunk, id, code);
  StoreLe16(record.data() + kParameterOffset, start);
  StoreLe16(record.data() + kLengthOffset, count);
  Record answer{};
  const int32_t result = Transact(record, &answer);
  if (result == 0) std::memcpy(out, answer.data(), count);
  return result;
}

int32_t UsbInterface::UsbWriteChunk(const uint8_t* id, uint16_t code, uint16_t start,
                                    uint16_t count, const uint8_t* data) {
  if (count > kUsbChunkSize) return kUsbInvalidParameter;
  Record record = MakeRecord(kOpWriteChunk, id, code);
  StoreLe16(record.data() + kParameterOffset, start);
  StoreLe16(record.data() + kLengthOffset, count);
  std::memcpy(record.data() + kDataOffset, data, count);
  Record answer{};
  return Transact(record, &answer);
}

int32_t UsbInterface::UsbReadMemory(const uint8_t* id, uint16_t code, uint16_t start,
                                    uint16_t count, uint8_t* out) {
  if (!InWindow(start, count)) return kUsbInvalidParameter;
  while (count > 0) {
    // Read chunks may cross an 8-byte boundary.
    const uint16_t chunk = std::min<uint16_t>(count, kUsbChunkSize);
    const int32_t result = UsbReadChunk(id, code, start, chunk, out);
    if (result != 0) return result;
    start = static_cast<uint16_t>(start + chunk);
    out += chunk;
    count = static_cast<uint16_t>(count - chunk);
  }
  CloseHandle();
  return 0;
}

int32_t UsbInterface::UsbWriteMemory(const uint8_t* id, uint16_t code, uint16_t start,
                                     uint16_t count, const uint8_t* data) {
  if (!InWindow(start, count)) return kUsbInvalidParameter;
  while (count > 0) {
    // A write chunk never crosses an 8-byte boundary.
    const uint16_t chunk =
        std::min<uint16_t>(count, static_cast<uint16_t>(kUsbChunkSize - start % kUsbChunkSize));
    const int32_t result = UsbWriteChunk(id, code, start, chunk, data);
    if (result != 0) return result;
    start = static_cast<uint16_t>(start + chunk);
    data += chunk;
    count = static_cast<uint16_t>(count - chunk);
  }
  CloseHandle();
  return 0;
}

int32_t UsbInterface::UsbRandom(const uint8_t* id, uint16_t code, uint32_t value, uint8_t out[8]) {
  Record record = MakeRecord(kOpRandom, id, code);
  StoreLe32(record.data() + kParameterOffset, value);
  StoreLe16(record.data() + kLengthOffset, 8);
  Record answer{};
  const int32_t result = Transact(record, &answer);
  if (result == 0) std::memcpy(out, answer.data(), 8);
  return result;
}

int32_t UsbInterface::UsbStatusValue(const uint8_t* id, uint16_t code, uint16_t* status) {
  Record record = MakeRecord(kOpStatus, id, code);
  StoreLe16(record.data() + kLengthOffset, 2);
  Record answer{};
  const int32_t result = Exchange(record, &answer);
  if (result != 0) return result;
  *status = LoadLe16(answer.data());
  reporter_.Report(Reached(*status));
  return result;
}

int32_t UsbInterface::UsbCrypt(const uint8_t* id, uint16_t code, uint16_t first, uint16_t second,
                               uint8_t block[8]) {
  Record record = MakeRecord(kOpCrypt, id, code);
  StoreLe16(record.data() + kParameterOffset, first);
  StoreLe16(record.data() + kSecondParameterOffset, second);
  StoreLe16(record.data() + kLengthOffset, 8);
  std::memcpy(record.data() + kDataOffset, block, 8);
  Record answer{};
  const int32_t result = Transact(record, &answer);
  if (result == 0) std::memcpy(block, answer.data(), 8);
  return result;
}

}  // namespace vt
