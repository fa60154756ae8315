// The driver-port backend against the emulated key, through its real socket
// endpoints and in process.
#include "device/driver_port.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tests/device/key_rig.h"

namespace vt {
namespace {

using testing::KeyRig;
using testing::Transport;

constexpr uint8_t kDemoId[] = "DEMO";

class DriverPortTest : public ::testing::TestWithParam<Transport> {
 protected:
  KeyRig rig{GetParam()};
  DriverPort port{rig.io()};
};

TEST_P(DriverPortTest, ServesEveryOperationAfterAnAcceptedSelect) {
  ASSERT_EQ(port.DrvSelect(kDemoId, kDemoAccessCode), 0);
  const uint8_t data[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(port.DrvWriteMemory(250, 5, data), 0);
  uint8_t back[5] = {};
  EXPECT_EQ(port.DrvReadMemory(250, 5, back), 0);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(data, data + 5));
  EXPECT_EQ(port.DrvStatusValue(), kDemoStatusValue);
  port.DrvRandom(0x12345678);  // any value is a valid answer
  uint8_t serial[8] = {};
  EXPECT_EQ(port.DrvReadSerial(serial), 0);
  EXPECT_EQ(
      std::vector<uint8_t>(serial, serial + 8),
      std::vector<uint8_t>(rig.key().settings().serial.begin(), rig.key().settings().serial.end()));
  EXPECT_EQ(rig.io().open_handles(), 0u) << "every operation closes its handle";
  EXPECT_EQ(rig.io().opens, 6);

  // After a release, or a refused select, the key refuses memory and status.
  port.DrvRelease();
  EXPECT_EQ(port.DrvReadMemory(0, 1, back), -1);
  EXPECT_EQ(port.DrvStatusValue(), kDrvStatusFailed);
  EXPECT_EQ(port.DrvSelect(kDemoId, kDemoAccessCode + 1), 1);
  EXPECT_EQ(port.DrvWriteMemory(0, 1, data), -1);
  uint8_t serial_again[8] = {};
  EXPECT_EQ(port.DrvReadSerial(serial_again), 0) << "the serial needs no identifier";
}

TEST_P(DriverPortTest, MemoryRequestsCarryStartCountAndDataInOneBuffer) {
  ASSERT_EQ(port.DrvSelect(kDemoId, kDemoAccessCode), 0);
  std::array<uint8_t, 240> data;
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  rig.io().sent.clear();
  EXPECT_EQ(port.DrvWriteMemory(16, 240, data.data()), 0);
  ASSERT_EQ(rig.io().sent.size(), 1u);
  const auto& write = rig.io().sent[0];
  EXPECT_EQ(write.code, kIoctlWriteMemory);
  ASSERT_EQ(write.in.size(), 248u);
  EXPECT_EQ(write.out_len, 248u);
  EXPECT_EQ(LoadLe32(write.in.data()), 16u);
  EXPECT_EQ(LoadLe32(write.in.data() + 4), 240u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), write.in.begin() + 8));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.key().Memory().begin() + 16));
}

TEST_P(DriverPortTest, CountOutsideOneTo240NeverOpensTheDevice) {
  uint8_t buffer[241] = {};
  for (uint32_t count : {0u, 241u, 0xFFFFFFFFu}) {
    EXPECT_EQ(port.DrvReadMemory(0, count, buffer), -1) << count;
    EXPECT_EQ(port.DrvWriteMemory(0, count, buffer), -1) << count;
  }
  EXPECT_EQ(rig.io().opens, 0);
  EXPECT_TRUE(rig.io().sent.empty());
}

TEST_P(DriverPortTest, RangeOutsideMemoryGivesNonzeroStatusAndWriteReportsIt) {
  ASSERT_EQ(port.DrvSelect(kDemoId, kDemoAccessCode), 0);
  uint8_t buffer[10];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  EXPECT_GT(port.DrvReadMemory(250, 10, buffer), 0);
  // The data area is copied whatever the status; here it is the echo of the request.
  EXPECT_EQ(buffer[0], 0);
  EXPECT_GT(port.DrvWriteMemory(250, 10, buffer), 0) << "a failed write is never a success";
}

struct IdentifierCase {
  std::string key_identifier;
  std::vector<uint8_t> presented;  // what the caller's pointer points at
  std::array<uint8_t, 8> sent;
};

TEST_P(DriverPortTest, SelectSendsTheZeroFilledIdentifierAndZeroExtendedCode) {
  const IdentifierCase cases[] = {
      {"", {0, 'X', 'Y'}, {}},
      {"ABC", {'A', 'B', 'C', 0, 'W', 'X', 'Y', 'Z'}, {'A', 'B', 'C'}},
      {"ABCDEFGH",
       {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'},
       {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
  };
  for (const IdentifierCase& c : cases) {
    KeySettings settings;
    settings.identifier = c.key_identifier;
    settings.access_code = 0xFFFF;
    KeyRig key(GetParam(), settings);
    DriverPort driver(key.io());
    EXPECT_EQ(driver.DrvSelect(c.presented.data(), 0xFFFF), 0) << c.key_identifier;
    ASSERT_EQ(key.io().sent.size(), 1u);
    const auto& sent = key.io().sent[0];
    EXPECT_EQ(sent.code, kIoctlSelect);
    EXPECT_EQ(sent.out_len, 4u);
    ASSERT_EQ(sent.in.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(sent.in.begin(), sent.in.begin() + 4),
              (std::vector<uint8_t>{0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(sent.in.begin() + 4, sent.in.end()),
              std::vector<uint8_t>(c.sent.begin(), c.sent.end()))
        << c.key_identifier;
  }
}

// One operation, as the failure table sees it.
struct Operation {
  const char* name;
  uint32_t code;
  int32_t no_device;
  int32_t failed;
  std::function<int32_t(DriverPort&)> run;
};

std::vector<Operation> Operations() {
  static uint8_t buffer[240];
  return {
      {"DrvSelect", kIoctlSelect, kDrvSelectNoDevice, kDrvSelectFailed,
       [](DriverPort& p) { return p.DrvSelect(kDemoId, kDemoAccessCode); }},
      {"DrvReadSerial", kIoctlReadSerial, -1, -1,
       [](DriverPort& p) { return p.DrvReadSerial(buffer); }},
      {"DrvReadMemory", kIoctlReadMemory, -1, -1,
       [](DriverPort& p) { return p.DrvReadMemory(0, 8, buffer); }},
      {"DrvWriteMemory", kIoctlWriteMemory, -1, -1,
       [](DriverPort& p) { return p.DrvWriteMemory(0, 8, buffer); }},
      {"DrvRandom", kIoctlRandom, -1, -1, [](DriverPort& p) { return p.DrvRandom(7); }},
      {"DrvStatusValue", kIoctlStatusValue, kDrvStatusNoDevice, kDrvStatusFailed,
       [](DriverPort& p) { return p.DrvStatusValue(); }},
  };
}

TEST_P(DriverPortTest, FailureNumbersForNoDeviceAndFailedRequests) {
  for (const Operation& op : Operations()) {
    for (uint32_t error : {kErrorGenFailure, kErrorInvalidParameter, 5u}) {
      ASSERT_EQ(port.DrvSelect(kDemoId, kDemoAccessCode), 0);
      KeyFault fault;
      fault.path = KeyPath::kDriver;
      fault.control_code = op.code;
      fault.error = error;
      rig.key().InjectFault(fault);
      EXPECT_EQ(op.run(port), op.failed) << op.name << " error " << error;
      EXPECT_EQ(rig.io().open_handles(), 0u) << op.name << ": closed after a failure too";
    }
  }
  rig.Detach();
  rig.io().sent.clear();
  for (const Operation& op : Operations()) EXPECT_EQ(op.run(port), op.no_device) << op.name;
  port.DrvRelease();  // returns quietly
  EXPECT_TRUE(rig.io().sent.empty()) << "nothing is sent without a device";
}

TEST_P(DriverPortTest, KeyAttachedLaterIsFoundAndDetachedOneIsMissed) {
  rig.Detach();
  EXPECT_EQ(port.DrvSelect(kDemoId, kDemoAccessCode), kDrvSelectNoDevice);
  rig.Attach();
  EXPECT_EQ(port.DrvSelect(kDemoId, kDemoAccessCode), 0);
  rig.Detach();
  uint8_t serial[8];
  EXPECT_EQ(port.DrvReadSerial(serial), -1);
}

TEST_P(DriverPortTest, HandleWhoseCloseFailedIsReused) {
  ASSERT_EQ(port.DrvSelect(kDemoId, kDemoAccessCode), 0);
  rig.io().fail_closes = 1;
  EXPECT_EQ(port.DrvStatusValue(), kDemoStatusValue);
  EXPECT_EQ(rig.io().open_handles(), 1u);
  EXPECT_EQ(port.DrvStatusValue(), kDemoStatusValue);
  EXPECT_EQ(rig.io().opens, 2) << "the second status request reused the first's handle";
  EXPECT_EQ(rig.io().open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transports, DriverPortTest,
                         ::testing::Values(Transport::kSockets, Transport::kInProcess),
                         testing::TransportParamName);

TEST(DriverPortTimeoutTest, HungKeyFailsTheRequestAndTheNextOneWorks) {
  KeyRig rig(Transport::kSockets, {}, std::chrono::milliseconds(200));
  DriverPort port(rig.io());
  ASSERT_EQ(port.DrvSelect(kDemoId, kDemoAccessCode), 0);
  rig.key().SetAnswerDelay(std::chrono::milliseconds(1500));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(port.DrvStatusValue(), kDrvStatusFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1400));
  rig.key().SetAnswerDelay(std::chrono::milliseconds(0));
  EXPECT_EQ(port.DrvStatusValue(), kDemoStatusValue);
}

}  // namespace
}  // namespace vt
