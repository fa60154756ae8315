// Both command families' backends over an emulated key in process, which the
// test can hold, with one log that names, in order, each request the backends send (after the
// backend call that sends it: a USB chunk as its memory call) so a test can
// compare it with what the command rows list and interleave it with list
// updates. Faults make the key fail chosen requests from then on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/embedded_key_io.h"
#include "emulator/emulated_key.h"
#include "emulator/key_protocol.h"
#include "platform/device_io.h"
#include "server/key_services.h"
#include "tests/support/held_key_io.h"

namespace vt::test {

using Log = std::vector<std::string>;

class LoggingIo final : public DeviceIo {
 public:
  LoggingIo(std::unique_ptr<DeviceIo> inner, Log& log) : inner_(std::move(inner)), log_(log) {}

  DeviceHandle Open(const std::string& endpoint) override { return inner_->Open(endpoint); }
  bool Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
               std::span<uint8_t> out, uint32_t* error) override {
    log_.push_back(Name(code, in));
    return inner_->Control(handle, code, in, out, error);
  }
  bool Close(DeviceHandle handle) override { return inner_->Close(handle); }
  bool ListInterfaces(const std::string& guid, std::vector<std::string>* members) override {
    return inner_->ListInterfaces(guid, members);
  }

 private:
  static std::string Name(uint32_t code, std::span<const uint8_t> in) {
    struct Entry {
      uint32_t code;
      const char* name;
    };
    static constexpr Entry kDriver[] = {
        {key::kCodeReadSerial, "DrvReadSerial"},   {key::kCodeSelect, "DrvSelect"},
        {key::kCodeRelease, "DrvRelease"},         {key::kCodeReadMemory, "DrvReadMemory"},
        {key::kCodeWriteMemory, "DrvWriteMemory"}, {key::kCodeRandom, "DrvRandom"},
        {key::kCodeStatusValue, "DrvStatusValue"},
    };
    static constexpr Entry kUsb[] = {
        {key::kOpSerial, "UsbReadSerial"}, {key::kOpReadChunk, "UsbReadMemory"},
        {key::kOpRandom, "UsbRandom"},     {key::kOpStatus, "UsbStatusValue"},
        {key::kOpSelect, "UsbSelect"},     {key::kOpWriteChunk, "UsbWriteMemory"},
        {key::kOpCrypt, "UsbCrypt"},
    };
    if (code == key::kUsbCode && in.size() > key::record::kOpcode) {
      for (const Entry& e : kUsb) {
        if (e.code == in[key::record::kOpcode]) return e.name;
      }
    }
    for (const Entry& e : kDriver) {
      if (e.code == code) return e.name;
    }
    return "other";
  }

  std::unique_ptr<DeviceIo> inner_;
  Log& log_;
};

class LoggedKey {
 public:
  LoggedKey() {
    std::string error;
    key_ = EmulatedKey::Create(KeySettings{}, &error);
    EXPECT_TRUE(key_) << error;
    auto held = std::make_unique<HeldKeyIo>(std::make_unique<EmbeddedKeyIo>(key_));
    held_ = held.get();
    services_ = std::make_unique<KeyServices>(std::make_unique<LoggingIo>(std::move(held), log));
  }

  KeyServices& services() { return *services_; }
  // Held, requests wait in the key (after their entry in the log).
  HeldKeyIo& held() { return *held_; }
  EmulatedKey& key() { return *key_; }

  std::vector<uint8_t> Memory(size_t from, size_t count) const {
    auto memory = key_->Memory();
    return {memory.begin() + from, memory.begin() + from + count};
  }
  // Every driver request with `code` (or every USB request with `opcode`)
  // fails with `error` from now on.
  void FailDriver(uint32_t code, uint32_t error = key::kRefused) {
    KeyFault fault;
    fault.path = KeyPath::kDriver;
    fault.control_code = code;
    FailForever(fault, error);
  }
  void FailUsb(uint8_t opcode, uint32_t error = key::kRefused) {
    KeyFault fault;
    fault.path = KeyPath::kUsb;
    fault.usb_opcode = opcode;
    FailForever(fault, error);
  }

  Log log;

 private:
  void FailForever(KeyFault fault, uint32_t error) {
    fault.error = error;
    fault.times = KeyFault::kForever;
    key_->InjectFault(fault);
  }

  std::shared_ptr<EmulatedKey> key_;
  HeldKeyIo* held_ = nullptr;
  std::unique_ptr<KeyServices> services_;
};

}  // namespace vt::test
