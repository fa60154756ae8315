// The key's USB interface: found through the interface class enumeration,
// member 0, opened for each request and closed after it. Every request is one
// 32-byte command record and one 32-byte answer record. Memory is reached
// through a 224-byte window in chunks of at most 8 bytes.
// Results: 0 success, -1 no device, -2 invalid parameter, -3 general failure,
// -99 any other failure.
//
// Ownership: borrows the DeviceIo, which must outlive it. Not thread-safe: the
// one handle is shared by all operations, as the server runs on one thread.
// Every request enumerates afresh, so a key attached after start is found by
// the next request; the handle stays open only when a close failed.
#pragma once

#include <array>
#include <cstdint>

#include "device/key_finding.h"
#include "platform/device_io.h"
#include "platform/device_io_classes.h"  // kUsbInterfaceClassGuid

namespace vt {
inline constexpr uint32_t kUsbIoctl = 0x222000;
inline constexpr int kUsbRecordSize = 32;
inline constexpr int kUsbWindowSize = 224;
inline constexpr int kUsbChunkSize = 8;
// Byte 26 of every command record that carries an identifier.
inline constexpr uint8_t kUsbRecordMark = 0x5A;

inline constexpr int32_t kUsbNoDevice = -1;
inline constexpr int32_t kUsbInvalidParameter = -2;
inline constexpr int32_t kUsbGenFailure = -3;
inline constexpr int32_t kUsbOtherFailure = -99;

class UsbInterface {
 public:
  // Each step's finding goes to `observer` (may be null), which must outlive it.
  explicit UsbInterface(DeviceIo& io, KeyObserver* observer = nullptr)
      : io_(io), reporter_(DevicePath::kUsbInterface, observer) {}

  // `id`: up to 8 bytes, ending at a zero byte or after 8 bytes.
  int32_t UsbSelect(const uint8_t* id, uint16_t code);
  int32_t UsbReadSerial(uint8_t serial[8]);
  int32_t UsbReadMemory(const uint8_t* id, uint16_t code, uint16_t start, uint16_t count,
                        uint8_t* out);
  int32_t UsbWriteMemory(const uint8_t* id, uint16_t code, uint16_t start, uint16_t count,
                         const uint8_t* data);
  int32_t UsbRandom(const uint8_t* id, uint16_t code, uint32_t value, uint8_t out[8]);
  int32_t UsbStatusValue(const uint8_t* id, uint16_t code, uint16_t* status);
  int32_t UsbCrypt(const uint8_t* id, uint16_t code, uint16_t first, uint16_t second,
                   uint8_t block[8]);

  // Finds member 0 and opens it and closes it again: whether the path
  // reaches the key, without asking it anything.
  void UsbProbe();
  // Whether the last step reached the key: a refusal did, an absent member
  // or a key that went away did not.
  bool key_reached() const { return reporter_.reached(); }

 private:
  DeviceHandle UsbOpen(int member_index);
  int32_t UsbFail(uint32_t error);
  int32_t UsbReadChunk(const uint8_t* id, uint16_t code, uint16_t start, uint16_t count,
                       uint8_t* out);
  int32_t UsbWriteChunk(const uint8_t* id, uint16_t code, uint16_t start, uint16_t count,
                        const uint8_t* data);
  using Record = std::array<uint8_t, kUsbRecordSize>;
  static Record MakeRecord(uint8_t opcode, const uint8_t* id, uint16_t code);
  // Opens on demand, sends `record`, closes; 0 with `answer` filled, or a
  // failure number. Exchange reports a failure only; Transact also the answer.
  int32_t Exchange(const Record& record, Record* answer);
  int32_t Transact(const Record& record, Record* answer);
  void CloseHandle();
  DeviceIo& io_;
  KeyReporter reporter_;
  DeviceHandle handle_ = kInvalidDeviceHandle;
};

}  // namespace vt
