// The command set (codes 100..114) end to end in process: loopback client,
// session server, driver-port backend, emulated key.
#include <gtest/gtest.h>

#include "tests/server/command_fixture.h"

namespace vt::test {
namespace {

using CommandSetTest = CommandFamiliesTest;

TEST_F(CommandSetTest, LoginCreatesRowShowsStatusAndAnswers101) {
  LoopbackClient client = Connect();
  auto answer = Ask(client, 100, LoginFields("alpha"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Code(*answer), 101);
  EXPECT_EQ(Length(*answer), 36);
  EXPECT_EQ(Result(*answer), 0);
  ASSERT_EQ(server_->RowCount(), 1);
  EXPECT_EQ(Text(0, kColumnAddress), "127.0.0.1");
  EXPECT_EQ(Text(0, kColumnName), "alpha");
  EXPECT_EQ(Text(0, kColumnCommand), "LOGIN");
  EXPECT_EQ(Text(0, kColumnStatus), "0");
  EXPECT_EQ(host_.pane4, "256");
  const SessionRecord* record = server_->RecordAt(0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->access_code, kDemoAccessCode);
  EXPECT_EQ(record->access_id, (std::array<uint8_t, 8>{'D', 'E', 'M', 'O', 0, 0, 0, 0}));
  EXPECT_EQ(record->last_request_time, clock_.now);
}

TEST_F(CommandSetTest, RefusedLoginCreatesNoRowAndLeavesPaneFour) {
  struct Case {
    const char* what;
    std::vector<uint8_t> fields;
  };
  const Case cases[] = {
      {"wrong code", LoginFields("alpha", "DEMO", kDemoAccessCode + 1)},
      {"wrong identifier", LoginFields("alpha", "DEMX")},
      // Bytes after the identifier's first zero are not part of it.
      {"identifier cut at zero", LoginFields("alpha", std::string("DE\0MO", 5))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackClient client = Connect();
    auto answer = Ask(client, 100, c.fields);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Code(*answer), 101);
    EXPECT_EQ(Result(*answer), -1);
    EXPECT_EQ(Length(*answer), 36);
    EXPECT_EQ(server_->RowCount(), 0);
    EXPECT_EQ(host_.pane4, "(unset)");
  }
}

TEST_F(CommandSetTest, DeviceCallsAndListUpdatesComeInTheirOrder) {
  LoopbackClient client = LoggedIn("alpha");
  struct Case {
    uint32_t code;
    std::vector<uint8_t> fields;
    Log expected;
  };
  const Case cases[] = {
      {105, MemoryFields(0, 4), {"select", "read", "release", "update READ 0"}},
      {106, MemoryFields(0, 2, {1, 2}), {"select", "write", "update WRITE 0", "release"}},
      {107, {1, 2, 3, 4}, {"select", "random", "update RANDOM 0", "release"}},
      {109, {}, {"select", "status", "release", "update STATUS 1"}},
      {111, {}, {"serial", "update SERIAL 0"}},
      {112, {}, {"select", "release"}},
      {114, LoginFields(""), {"select", "release"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    log_.clear();
    ASSERT_TRUE(Ask(client, c.code, c.fields));
    EXPECT_EQ(log_, c.expected);
  }
  log_.clear();
  LoopbackClient other = Connect();
  ASSERT_TRUE(Ask(other, 100, LoginFields("beta")));
  EXPECT_EQ(log_, (Log{"select", "status", "update LOGIN 0"}));  // no release
}

TEST_F(CommandSetTest, SessionCommandsWithoutRowAreIgnored) {
  LoopbackClient client = Connect();
  for (uint32_t code : {104u, 105u, 106u, 107u, 108u, 109u, 110u, 111u, 112u, 115u}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(Unanswered(client, code, MemoryFields(0, 4)));
  }
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(server_->RowCount(), 0);
  // The connection still serves.
  auto answer = Ask(client, 114, LoginFields(""));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Code(*answer), 104);
}

TEST_F(CommandSetTest, ReadCounts) {
  LoopbackClient client = LoggedIn("alpha");
  // Something to read back.
  auto written = Ask(client, 106, MemoryFields(0, 4, {0xDE, 0xAD, 0xBE, 0xEF}));
  ASSERT_TRUE(written);
  ASSERT_EQ(Result(*written), 0);
  struct Case {
    uint16_t count;
    int32_t result;
  };
  for (Case c : {Case{0, -1}, Case{240, 0}, Case{241, -1}}) {
    SCOPED_TRACE(c.count);
    auto answer = Ask(client, 105, MemoryFields(0, c.count));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Code(*answer), 105);
    EXPECT_EQ(Length(*answer), 36 + c.count);
    EXPECT_EQ(Result(*answer), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Bytes(*answer, 36, c.count), KeyMemory(0, c.count));
    } else {
      // Not filled from the key: the request's count field, zero beyond the request.
      std::vector<uint8_t> expected(c.count, 0);
      if (c.count > 0) expected[0] = static_cast<uint8_t>(c.count);
      EXPECT_EQ(Bytes(*answer, 36, c.count), expected);
    }
    EXPECT_EQ(Text(0, kColumnStatus), std::to_string(c.result));
  }
  // 253 bytes do not fit in an answer: nothing is sent, the list shows the refusal.
  EXPECT_TRUE(Unanswered(client, 105, MemoryFields(0, 253)));
  EXPECT_EQ(Text(0, kColumnCommand), "READ");
  EXPECT_EQ(Text(0, kColumnStatus), "-1");
  ASSERT_TRUE(Ask(client, 111));  // and the session goes on
}

}  // namespace
}  // namespace vt::test
