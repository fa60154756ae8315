// The legacy command set (codes 0..14) on a fake session: USB-interface
// backend, emulated key, no socket.
#include <gtest/gtest.h>

#include "tests/server/command_fixture.h"

namespace vt::test {
namespace {

using LegacyCommandSetTest = CommandFamiliesTest;

constexpr int32_t kGenFailure = -3;  // the key refused (ERROR_GEN_FAILURE)
constexpr int32_t kInvalidParameter = -2;

TEST_F(LegacyCommandSetTest, LoginAcceptedAndRefused) {
  FakeSession& refused_client = Connect();
  auto refused = Ask(refused_client, 0, LoginFields("alpha", "DEMO", 4321));
  ASSERT_TRUE(refused);
  EXPECT_EQ(Code(*refused), 1);
  EXPECT_EQ(Length(*refused), 36);
  EXPECT_EQ(Result(*refused), kGenFailure);  // the key's own error number
  EXPECT_EQ(RowCount(), 0);
  EXPECT_EQ(sessions_.pane4, "(unset)");

  log_.clear();
  FakeSession& client = Connect();
  auto answer = Ask(client, 0, LoginFields("alpha"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Code(*answer), 1);
  EXPECT_EQ(Result(*answer), 0);
  EXPECT_EQ(log_, (Log{"UsbStatusValue", "update LOGIN 0"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(sessions_.pane4, "256");
}

TEST_F(LegacyCommandSetTest, ReadWindow) {
  FakeSession& client = LoggedIn("alpha", true);
  std::vector<uint8_t> pattern(24);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0xC0 + i);
  auto written = Ask(client, 6, MemoryFields(200, 24, pattern));
  ASSERT_TRUE(written);
  ASSERT_EQ(Result(*written), 0);
  struct Case {
    uint16_t start;
    uint16_t count;
    int32_t result;
  };
  const Case cases[] = {
      {0, 0, 0},
      {200, 24, 0},
      {200, 25, kInvalidParameter},
      {224, 0, kInvalidParameter},
      {224, 1, kInvalidParameter},
      {100, 130, kInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << "+" << c.count);
    auto answer = Ask(client, 5, MemoryFields(c.start, c.count));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Code(*answer), 5);
    EXPECT_EQ(Length(*answer), 36 + c.count);
    EXPECT_EQ(Result(*answer), c.result);
    EXPECT_EQ(Text(0, kColumnStatus), std::to_string(c.result));
    if (c.result == 0) {
      EXPECT_EQ(Bytes(*answer, 36, c.count), KeyMemory(c.start, c.count));
    }
  }
  // Too long to answer: nothing is sent, the list shows the window's refusal.
  EXPECT_TRUE(Unanswered(client, 5, MemoryFields(0, 253)));
  EXPECT_EQ(Text(0, kColumnStatus), "-2");
}

TEST_F(LegacyCommandSetTest, WriteOutsideTheWindowLeavesTheKeyUnchanged) {
  FakeSession& client = LoggedIn("alpha", true);
  const std::vector<uint8_t> before = KeyMemory(0, 256);
  auto answer = Ask(client, 6, MemoryFields(220, 8, std::vector<uint8_t>(8, 0xEE)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Code(*answer), 6);
  EXPECT_EQ(Length(*answer), 36);
  EXPECT_EQ(Result(*answer), kInvalidParameter);
  EXPECT_EQ(Text(0, kColumnCommand), "WRITE");
  EXPECT_EQ(KeyMemory(0, 256), before);
}

TEST_F(LegacyCommandSetTest, WriteThroughOneFamilyReadsBackThroughTheOther) {
  FakeSession& client = LoggedIn("alpha", true);
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  auto written = Ask(client, 6, MemoryFields(5, 10, data));
  ASSERT_TRUE(written);
  ASSERT_EQ(Result(*written), 0);
  // A row made by either family serves both.
  auto read = Ask(client, 105, MemoryFields(5, 10));
  ASSERT_TRUE(read);
  EXPECT_EQ(Result(*read), 0);
  EXPECT_EQ(Bytes(*read, 36, 10), data);

  auto rewritten = Ask(client, 106, MemoryFields(100, 3, {0xAA, 0xBB, 0xCC}));
  ASSERT_TRUE(rewritten);
  ASSERT_EQ(Result(*rewritten), 0);
  auto reread = Ask(client, 5, MemoryFields(100, 3));
  ASSERT_TRUE(reread);
  EXPECT_EQ(Bytes(*reread, 36, 3), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
}

TEST_F(LegacyCommandSetTest, AnswersOfTheOtherCommands) {
  FakeSession& client = LoggedIn("alpha", true);
  LoggedIn("beta", true);
  struct Case {
    uint32_t code;
    std::vector<uint8_t> fields;
    int32_t answer_code;
    int32_t length;
    const char* command_text;  // nullptr: no list update
    Log device;
  };
  const Case cases[] = {
      {7, {1, 2, 3, 4}, 7, 44, "RANDOM", {"UsbRandom"}},
      {9, {}, 9, 36, "STATUS", {"UsbStatusValue"}},
      {10, {1, 0, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 10, 44, "CRYPT", {"UsbCrypt"}},
      {11, {}, 11, 44, "SERIAL", {"UsbReadSerial"}},
      {12, {}, 4, 32, nullptr, {"UsbSelect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    log_.clear();
    auto answer = Ask(client, c.code, c.fields);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Code(*answer), c.answer_code);
    EXPECT_EQ(Length(*answer), c.length);
    Log expected = c.device;
    if (c.command_text != nullptr) {
      EXPECT_EQ(Text(0, kColumnCommand), c.command_text);
      int32_t result = Result(*answer);
      expected.push_back(std::string("update ") + c.command_text + " " +
                         std::to_string(static_cast<int16_t>(result)));
      if (c.code == 9) {
        EXPECT_EQ(result, (kDemoStatusValue << 8) | 2);
      } else {
        EXPECT_EQ(result, 0);
      }
    }
    EXPECT_EQ(log_, expected);
  }
}

TEST_F(LegacyCommandSetTest, FailedOperationsPassTheKeysErrorNumber) {
  FakeSession& client = LoggedIn("alpha", true);
  for (uint8_t opcode : {key::kOpCrypt, key::kOpRandom, key::kOpSerial, key::kOpSelect}) {
    FailUsb(opcode);
  }
  const std::vector<uint8_t> block = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::vector<uint8_t> crypt_fields = {0x34, 0x12, 0x78, 0x56};
  crypt_fields.insert(crypt_fields.end(), block.begin(), block.end());
  auto crypt = Ask(client, 10, crypt_fields);
  ASSERT_TRUE(crypt);
  EXPECT_EQ(Result(*crypt), kGenFailure);
  EXPECT_EQ(Length(*crypt), 44);
  EXPECT_EQ(Bytes(*crypt, 36, 8), block);  // the request's own block comes back
  EXPECT_EQ(Text(0, kColumnCommand), "CRYPT");
  EXPECT_EQ(Text(0, kColumnStatus), "-3");

  // Not filled from the key: the request's bytes, zero beyond the request.
  auto random = Ask(client, 7, {1, 2, 3, 4});
  ASSERT_TRUE(random);
  EXPECT_EQ(Result(*random), kGenFailure);
  EXPECT_EQ(Bytes(*random, 36, 8), std::vector<uint8_t>(8, 0));
  auto serial = Ask(client, 11);
  ASSERT_TRUE(serial);
  EXPECT_EQ(Result(*serial), kGenFailure);
  EXPECT_EQ(Length(*serial), 44);
  auto check = Ask(client, 12);
  ASSERT_TRUE(check);
  EXPECT_EQ(Code(*check), 13);
  EXPECT_EQ(Length(*check), 32);
}

TEST_F(LegacyCommandSetTest, CodesWithoutFunction) {
  FakeSession& client = LoggedIn("alpha", true);
  for (uint32_t code : {1u, 2u, 3u, 13u, 15u, 99u}) {
    SCOPED_TRACE(code);
    auto answer = Ask(client, code);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Code(*answer), -1);
    EXPECT_EQ(Length(*answer), 32);
  }
  sessions_.now += 40;
  EXPECT_TRUE(Unanswered(client, 4));
  EXPECT_EQ(Record(0).last_request_time, sessions_.now);
  // Without a row nothing is answered, VERIFY excepted.
  FakeSession& stranger = Connect();
  for (uint32_t code : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(Unanswered(stranger, code, MemoryFields(0, 4)));
  }
  auto verify = Ask(stranger, 14, LoginFields("", "DEMO", 99));
  ASSERT_TRUE(verify);
  EXPECT_EQ(Code(*verify), 13);
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha"}));
}

}  // namespace
}  // namespace vt::test
