// An in-process server with both command families over the emulated key:
// a SessionServer on an EventLoop pumped with RunOnce, real loopback client
// sockets, and the real DriverPort and UsbInterface over the emulator's
// in-process DeviceIo. One log records, in order, the key requests the
// backends send and the list updates the server shows, so tests can assert
// their interleaving.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/embedded_key_io.h"
#include "emulator/emulated_key.h"
#include "emulator/key_protocol.h"
#include "platform/byte_order.h"
#include "platform/event_loop.h"
#include "platform/settings_store.h"
#include "server/key_services.h"
#include "server/server_host.h"
#include "server/session_server.h"
#include "server/session_table.h"
#include "tests/server/server_test_util.h"

namespace vt::test {

using Log = std::vector<std::string>;

// Names the driver's control codes and USB opcodes in the log.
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

class LoggingHost final : public ServerHost {
 public:
  explicit LoggingHost(Log& log) : log_(log) {}
  void SetStatusPaneText(int pane, const std::string& text) override {
    if (pane == 4) pane4 = text;
  }
  void OnServerEvent(const ServerEvent& event) override {
    if (event.kind == ServerEvent::Kind::kListUpdate) log_.push_back("update " + event.detail);
    if (event.kind == ServerEvent::Kind::kPenaltyStarted) {
      log_.push_back("penalty " + event.address + " " + event.detail);
    }
    if (event.kind == ServerEvent::Kind::kPenaltyEnded) log_.push_back("ended " + event.address);
  }
  std::string pane4 = "(unset)";

 private:
  Log& log_;
};

inline std::vector<uint8_t> LoginFields(const std::string& name, const std::string& id = "DEMO",
                                        uint16_t code = kDemoAccessCode) {
  std::vector<uint8_t> fields(26, 0);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 16), fields.begin());
  StoreLe16(&fields[16], code);
  std::copy_n(id.begin(), std::min<size_t>(id.size(), 8), fields.begin() + 18);
  return fields;
}

// START (16-bit) at 32, COUNT (16-bit) at 36, then `data` from 40.
inline std::vector<uint8_t> MemoryFields(uint16_t start, uint16_t count,
                                         const std::vector<uint8_t>& data = {}) {
  std::vector<uint8_t> fields(8, 0);
  StoreLe16(&fields[0], start);
  StoreLe16(&fields[4], count);
  fields.insert(fields.end(), data.begin(), data.end());
  return fields;
}

inline int32_t Code(const FrameBuffer& frame) { return LoadLeI32(&frame[28]); }
inline int32_t Length(const FrameBuffer& frame) { return LoadLeI32(&frame[4]); }
inline int32_t Result(const FrameBuffer& frame) { return LoadLeI32(&frame[32]); }
inline std::vector<uint8_t> Bytes(const FrameBuffer& frame, size_t from, size_t count) {
  return {frame.begin() + from, frame.begin() + from + count};
}

class CommandFamiliesTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kLegacyStatus = kDemoStatusValue;

  void SetUp() override {
    std::string error;
    key_ = EmulatedKey::Create(KeySettings{}, &error);
    ASSERT_TRUE(key_) << error;
    key_io_ = new EmbeddedKeyIo(key_);  // owned by services_ through LoggingIo
    services_ = std::make_unique<KeyServices>(
        std::make_unique<LoggingIo>(std::unique_ptr<DeviceIo>(key_io_), log_));
    settings_ = std::make_unique<SettingsStore>(dir_.File("vtserver.conf"));
    ASSERT_EQ(settings_->Write("Port", 0), 0);
    server_ = std::make_unique<SessionServer>(loop_, host_, *settings_, clock_);
    server_->SetHandlers(services_->command_set(), services_->legacy());
    ASSERT_TRUE(server_->StartServer());
    port_ = server_->bound_port();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override { server_.reset(); }

  void Pump() { loop_.RunOnce(5); }
  std::function<void()> Pumper() {
    return [this] { Pump(); };
  }

  // The server accepts it while a later wait pumps the loop.
  LoopbackClient Connect() {
    LoopbackClient client(port_);
    EXPECT_TRUE(client.connected());
    return client;
  }

  void Send(LoopbackClient& client, uint32_t code, const std::vector<uint8_t>& fields = {}) {
    ASSERT_TRUE(client.Send(BuildFrame(code, fields)));
  }

  // Sends a request and returns its answer, or nothing when none comes.
  std::optional<FrameBuffer> Ask(LoopbackClient& client, uint32_t code,
                                 const std::vector<uint8_t>& fields = {},
                                 milliseconds timeout = milliseconds(2000)) {
    if (!client.Send(BuildFrame(code, fields))) return std::nullopt;
    return client.ReadFrame(timeout, Pumper());
  }

  // True when a request gets no answer and the connection stays open.
  bool Unanswered(LoopbackClient& client, uint32_t code, const std::vector<uint8_t>& fields = {}) {
    if (!client.Send(BuildFrame(code, fields))) return false;
    return client.StaysSilent(milliseconds(150), Pumper());
  }

  // Logs in with the demo credentials; the login's answer must be accepted.
  LoopbackClient LoggedIn(const std::string& name, bool legacy = false) {
    LoopbackClient client = Connect();
    auto answer = Ask(client, legacy ? 0 : 100, LoginFields(name));
    EXPECT_TRUE(answer.has_value());
    if (answer) {
      EXPECT_EQ(Result(*answer), 0);
    }
    return client;
  }

  const std::string& Text(int row, int column) const { return server_->table().Text(row, column); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int row = 0; row < server_->RowCount(); ++row) names.push_back(Text(row, kColumnName));
    return names;
  }
  std::vector<uint8_t> KeyMemory(size_t from, size_t count) const {
    auto memory = key_->Memory();
    return {memory.begin() + from, memory.begin() + from + count};
  }
  // Every driver request with `code` (or every USB request with `opcode`)
  // fails with `error` from now on.
  void FailDriver(uint32_t code, uint32_t error = key::kRefused) {
    KeyFault fault;
    fault.path = KeyPath::kDriver;
    fault.control_code = code;
    fault.error = error;
    fault.times = KeyFault::kForever;
    key_->InjectFault(fault);
  }
  void FailUsb(uint8_t opcode, uint32_t error = key::kRefused) {
    KeyFault fault;
    fault.path = KeyPath::kUsb;
    fault.usb_opcode = opcode;
    fault.error = error;
    fault.times = KeyFault::kForever;
    key_->InjectFault(fault);
  }

  Log log_;
  TempDir dir_;
  EventLoop loop_;
  FakeClock clock_;
  LoggingHost host_{log_};
  std::shared_ptr<EmulatedKey> key_;
  EmbeddedKeyIo* key_io_ = nullptr;
  std::unique_ptr<KeyServices> services_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<SessionServer> server_;
  uint16_t port_ = 0;
};

}  // namespace vt::test
