// The USB-interface backend against the emulated key, through its real socket
// endpoints and in process.
#include "device/usb_interface.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "device/driver_port.h"
#include "emulator/block_transform.h"
#include "platform/byte_order.h"
#include "tests/device/key_rig.h"

namespace vt {
namespace {

using testing::KeyRig;
using testing::Transport;

constexpr uint8_t kDemoId[] = "DEMO";
constexpr uint8_t kOpReadChunk = 0x22;
constexpr uint8_t kOpWriteChunk = 0x32;

using Chunks = std::vector<std::pair<uint16_t, uint16_t>>;  // start, count

// The chunks the recorded requests asked for, of one opcode.
Chunks SentChunks(const testing::RecordingIo& io, uint8_t opcode) {
  Chunks chunks;
  for (const auto& request : io.sent) {
    EXPECT_EQ(request.code, kUsbIoctl);
    EXPECT_EQ(request.in.size(), 32u);
    EXPECT_EQ(request.out_len, 32u);
    if (request.in.size() == 32 && request.in[1] == opcode) {
      chunks.emplace_back(LoadLe16(request.in.data() + 2), LoadLe16(request.in.data() + 6));
    }
  }
  return chunks;
}

Chunks Eights(uint16_t start, int n) {
  Chunks chunks;
  for (int i = 0; i < n; ++i) chunks.emplace_back(static_cast<uint16_t>(start + 8 * i), 8);
  return chunks;
}

class UsbInterfaceTest : public ::testing::TestWithParam<Transport> {
 protected:
  KeyRig rig{GetParam()};
  UsbInterface usb{rig.io()};
};

TEST_P(UsbInterfaceTest, ServesEveryOperation) {
  EXPECT_EQ(usb.UsbSelect(kDemoId, kDemoAccessCode), 0);
  uint8_t serial[8] = {};
  EXPECT_EQ(usb.UsbReadSerial(serial), 0);
  EXPECT_TRUE(std::equal(serial, serial + 8, rig.key().settings().serial.begin()));
  uint16_t status = 0;
  EXPECT_EQ(usb.UsbStatusValue(kDemoId, kDemoAccessCode, &status), 0);
  EXPECT_EQ(status, kDemoStatusValue);
  uint8_t random[8] = {};
  EXPECT_EQ(usb.UsbRandom(kDemoId, kDemoAccessCode, 0xCAFE, random), 0);

  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  key::TransformBlock(rig.key().settings().serial, 0x1234, 0xABCD, expected);
  EXPECT_EQ(usb.UsbCrypt(kDemoId, kDemoAccessCode, 0x1234, 0xABCD, block), 0);
  EXPECT_TRUE(std::equal(block, block + 8, expected));
  const auto& crypt = rig.io().sent.back().in;
  EXPECT_EQ(LoadLe32(crypt.data() + 2), 0xABCD1234u) << "the client's 32-bit value unchanged";
  EXPECT_EQ(rig.io().open_handles(), 0u);
}

TEST_P(UsbInterfaceTest, RecordsHaveTheFixedLayout) {
  ASSERT_EQ(usb.UsbSelect(kDemoId, 0xBEEF), kUsbGenFailure);  // wrong code: refused
  uint8_t serial[8];
  ASSERT_EQ(usb.UsbReadSerial(serial), 0);
  ASSERT_EQ(rig.io().sent.size(), 2u);
  const std::vector<uint8_t> select = {27,  0x31, 0,   0,   0, 0, 0, 0, 0,    0,    0,
                                       0,   0,    0,   0,   0,  //
                                       'D', 'E',  'M', 'O', 0, 0, 0, 0, 0xEF, 0xBE, kUsbRecordMark,
                                       0,   0,    0,   0,   0};
  EXPECT_EQ(rig.io().sent[0].in, select);
  std::vector<uint8_t> serial_record(32, 0);
  serial_record[0] = 8;
  serial_record[1] = 1;
  serial_record[6] = 8;
  EXPECT_EQ(rig.io().sent[1].in, serial_record) << "no identifier, code or record mark";
}

struct TransferCase {
  bool write;
  uint16_t start;
  uint16_t count;
  Chunks chunks;
};

TEST_P(UsbInterfaceTest, TransfersAreSplitIntoChunksInsideTheWindow) {
  const TransferCase cases[] = {
      {false, 5, 10, {{5, 8}, {13, 2}}},  // read chunks may cross a boundary
      {true, 5, 10, {{5, 3}, {8, 7}}},    // write chunks never do
      {false, 0, 224, Eights(0, 28)},    {true, 0, 224, Eights(0, 28)},
      {true, 6, 3, {{6, 2}, {8, 1}}},    {false, 220, 4, {{220, 4}}},
      {true, 220, 4, {{220, 4}}},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.write ? "write " : "read ") << c.count << " at " << c.start);
    std::vector<uint8_t> data(c.count);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(c.start + i + 1);
    rig.io().sent.clear();
    rig.io().opens = 0;
    if (c.write) {
      EXPECT_EQ(usb.UsbWriteMemory(kDemoId, kDemoAccessCode, c.start, c.count, data.data()), 0);
      const auto memory = rig.key().Memory();
      EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin() + c.start));
    } else {
      std::vector<uint8_t> back(c.count);
      EXPECT_EQ(usb.UsbReadMemory(kDemoId, kDemoAccessCode, c.start, c.count, back.data()), 0);
      const auto memory = rig.key().Memory();
      EXPECT_TRUE(std::equal(back.begin(), back.end(), memory.begin() + c.start));
    }
    EXPECT_EQ(SentChunks(rig.io(), c.write ? kOpWriteChunk : kOpReadChunk), c.chunks);
    EXPECT_EQ(rig.io().opens, static_cast<int>(c.chunks.size())) << "one open per chunk";
    EXPECT_EQ(rig.io().open_handles(), 0u);
  }
}

TEST_P(UsbInterfaceTest, WindowRulesAreCheckedBeforeAnythingIsSent) {
  const struct {
    uint16_t start;
    uint16_t count;
    int32_t result;
  } cases[] = {{0, 0, 0}, {223, 0, 0}, {224, 0, -2}, {220, 5, -2}, {0, 225, -2}, {0xFFFF, 2, -2}};
  uint8_t buffer[225] = {};
  for (const auto& c : cases) {
    EXPECT_EQ(usb.UsbReadMemory(kDemoId, kDemoAccessCode, c.start, c.count, buffer), c.result)
        << c.start << "+" << c.count;
    EXPECT_EQ(usb.UsbWriteMemory(kDemoId, kDemoAccessCode, c.start, c.count, buffer), c.result)
        << c.start << "+" << c.count;
  }
  EXPECT_EQ(rig.io().opens, 0);
  EXPECT_TRUE(rig.io().sent.empty());
}

TEST_P(UsbInterfaceTest, FailedThirdWriteChunkKeepsTheFirstTwoAndSendsNoMore) {
  KeyFault fault;
  fault.path = KeyPath::kUsb;
  fault.usb_opcode = kOpWriteChunk;
  fault.skip = 2;
  fault.error = kErrorGenFailure;
  rig.key().InjectFault(fault);
  std::vector<uint8_t> data(32, 0xAB);
  EXPECT_EQ(usb.UsbWriteMemory(kDemoId, kDemoAccessCode, 0, 32, data.data()), kUsbGenFailure);
  EXPECT_EQ(SentChunks(rig.io(), kOpWriteChunk), Eights(0, 3));
  const auto memory = rig.key().Memory();
  EXPECT_TRUE(
      std::all_of(memory.begin(), memory.begin() + 16, [](uint8_t b) { return b == 0xAB; }));
  EXPECT_TRUE(std::all_of(memory.begin() + 16, memory.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(rig.io().open_handles(), 0u);
}

struct Operation {
  const char* name;
  uint8_t opcode;
  std::function<int32_t(UsbInterface&, const uint8_t* id, uint16_t code)> run;
};

std::vector<Operation> Operations() {
  static uint8_t buffer[16];
  static uint16_t status;
  return {
      {"UsbSelect", 0x31,
       [](UsbInterface& u, auto id, auto code) { return u.UsbSelect(id, code); }},
      {"UsbReadSerial", 0x01, [](UsbInterface& u, auto, auto) { return u.UsbReadSerial(buffer); }},
      {"UsbReadMemory", kOpReadChunk,
       [](UsbInterface& u, auto id, auto code) { return u.UsbReadMemory(id, code, 0, 4, buffer); }},
      {"UsbWriteMemory", kOpWriteChunk,
       [](UsbInterface& u, auto id, auto code) {
         return u.UsbWriteMemory(id, code, 0, 4, buffer);
       }},
      {"UsbRandom", 0x23,
       [](UsbInterface& u, auto id, auto code) { return u.UsbRandom(id, code, 1, buffer); }},
      {"UsbStatusValue", 0x24,
       [](UsbInterface& u, auto id, auto code) { return u.UsbStatusValue(id, code, &status); }},
      {"UsbCrypt", 0x74,
       [](UsbInterface& u, auto id, auto code) { return u.UsbCrypt(id, code, 1, 2, buffer); }},
  };
}

TEST_P(UsbInterfaceTest, FailureNumbers) {
  const std::pair<uint32_t, int32_t> errors[] = {
      {kErrorGenFailure, kUsbGenFailure},
      {kErrorInvalidParameter, kUsbInvalidParameter},
      {5, kUsbOtherFailure},
      {kErrorSemTimeout, kUsbOtherFailure},
  };
  const uint8_t wrong_id[] = "DEMX";
  for (const Operation& op : Operations()) {
    for (const auto& [error, result] : errors) {
      KeyFault fault;
      fault.path = KeyPath::kUsb;
      fault.usb_opcode = op.opcode;
      fault.error = error;
      rig.key().InjectFault(fault);
      EXPECT_EQ(op.run(usb, kDemoId, kDemoAccessCode), result) << op.name << " error " << error;
      EXPECT_EQ(rig.io().open_handles(), 0u) << op.name;
    }
    if (op.opcode != 0x01) {
      EXPECT_EQ(op.run(usb, wrong_id, kDemoAccessCode), kUsbGenFailure) << op.name;
      EXPECT_EQ(op.run(usb, kDemoId, kDemoAccessCode + 1), kUsbGenFailure) << op.name;
    }
  }
  rig.Detach();
  rig.io().sent.clear();
  for (const Operation& op : Operations()) {
    EXPECT_EQ(op.run(usb, kDemoId, kDemoAccessCode), kUsbNoDevice) << op.name;
  }
  EXPECT_TRUE(rig.io().sent.empty());
}

TEST_P(UsbInterfaceTest, IdentifierIsSentInItsZeroFilledForm) {
  const struct {
    std::string key_identifier;
    std::vector<uint8_t> presented;
  } cases[] = {
      {"", {0, 'X'}},
      {"ABC", {'A', 'B', 'C', 0, 'W', 'X', 'Y', 'Z'}},
      {"ABCDEFGH", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'}},
  };
  for (const auto& c : cases) {
    KeySettings settings;
    settings.identifier = c.key_identifier;
    KeyRig key(GetParam(), settings);
    UsbInterface interface(key.io());
    EXPECT_EQ(interface.UsbSelect(c.presented.data(), kDemoAccessCode), 0) << c.key_identifier;
    ASSERT_EQ(key.io().sent.size(), 1u);
    std::array<uint8_t, 8> expected{};
    std::copy(c.key_identifier.begin(), c.key_identifier.end(), expected.begin());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), key.io().sent[0].in.begin() + 16))
        << c.key_identifier;
  }
}

TEST_P(UsbInterfaceTest, KeyAttachedLaterIsFoundAndDetachedOneIsMissed) {
  rig.Detach();
  EXPECT_EQ(usb.UsbSelect(kDemoId, kDemoAccessCode), kUsbNoDevice);
  rig.Attach();
  EXPECT_EQ(usb.UsbSelect(kDemoId, kDemoAccessCode), 0);
  rig.Detach();
  uint8_t serial[8];
  EXPECT_EQ(usb.UsbReadSerial(serial), kUsbNoDevice);
}

TEST_P(UsbInterfaceTest, HandleWhoseCloseFailedIsReused) {
  rig.io().fail_closes = 1;
  uint8_t serial[8];
  EXPECT_EQ(usb.UsbReadSerial(serial), 0);
  EXPECT_EQ(rig.io().open_handles(), 1u);
  EXPECT_EQ(usb.UsbReadSerial(serial), 0);
  EXPECT_EQ(rig.io().opens, 1);
  EXPECT_EQ(rig.io().open_handles(), 0u);
  // A zero-count transfer sends nothing but still closes a handle left open.
  rig.io().fail_closes = 1;
  EXPECT_EQ(usb.UsbReadSerial(serial), 0);
  EXPECT_EQ(usb.UsbReadMemory(kDemoId, kDemoAccessCode, 0, 0, serial), 0);
  EXPECT_EQ(rig.io().open_handles(), 0u);
}

TEST_P(UsbInterfaceTest, BothPathsShareOneMemory) {
  DriverPort port(rig.io());
  ASSERT_EQ(port.DrvSelect(kDemoId, kDemoAccessCode), 0);
  const uint8_t data[] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  ASSERT_EQ(port.DrvWriteMemory(214, 10, data), 0);
  uint8_t back[10] = {};
  EXPECT_EQ(usb.UsbReadMemory(kDemoId, kDemoAccessCode, 214, 10, back), 0);
  EXPECT_TRUE(std::equal(back, back + 10, data));
  const uint8_t other[] = {0x55, 0x66};
  ASSERT_EQ(usb.UsbWriteMemory(kDemoId, kDemoAccessCode, 0, 2, other), 0);
  EXPECT_EQ(port.DrvReadMemory(0, 2, back), 0);
  EXPECT_EQ(back[0], 0x55);
  EXPECT_EQ(back[1], 0x66);
}

INSTANTIATE_TEST_SUITE_P(Transports, UsbInterfaceTest,
                         ::testing::Values(Transport::kSockets, Transport::kInProcess),
                         testing::TransportParamName);

TEST(UsbInterfaceTimeoutTest, HungKeyFailsTheRequestAndTheNextOneWorks) {
  KeyRig rig(Transport::kSockets, {}, std::chrono::milliseconds(200));
  UsbInterface usb(rig.io());
  rig.key().SetAnswerDelay(std::chrono::milliseconds(1500));
  EXPECT_EQ(usb.UsbSelect(kDemoId, kDemoAccessCode), kUsbOtherFailure);
  EXPECT_EQ(rig.io().open_handles(), 0u);
  rig.key().SetAnswerDelay(std::chrono::milliseconds(0));
  EXPECT_EQ(usb.UsbSelect(kDemoId, kDemoAccessCode), 0);
}

}  // namespace
}  // namespace vt
