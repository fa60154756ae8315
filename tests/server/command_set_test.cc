// The command set (codes 100..114) on a fake session: driver-port backend,
// emulated key, no socket.
#include <gtest/gtest.h>

#include "tests/server/command_fixture.h"

namespace vt::test {
namespace {

using CommandSetTest = CommandFamiliesTest;

// A LOGIN on a new connection adds one list row and answers 101. The length 36 counts the 32 bytes
// up to the end of the code and 4 more for the result.
TEST_F(CommandSetTest, LoginCreatesRowShowsStatusAndAnswers101) {
  FakeSession& client = Connect();
  auto answer = Ask(client, 100, LoginFields("alpha"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Code(*answer), 101);
  EXPECT_EQ(Length(*answer), 36);
  EXPECT_EQ(Result(*answer), 0);
  ASSERT_EQ(RowCount(), 1);
  EXPECT_EQ(Text(0, kColumnAddress), "127.0.0.1");
  EXPECT_EQ(Text(0, kColumnName), "alpha");
  EXPECT_EQ(Text(0, kColumnCommand), "LOGIN");
  EXPECT_EQ(Text(0, kColumnStatus), "0");
  EXPECT_EQ(sessions_.pane4, "256");
  const SessionRecord* record = &Record(0);
  EXPECT_EQ(record->access_code, kDemoAccessCode);
  // The identifier's four letters sit in an eight-byte field padded with zeros.
  EXPECT_EQ(record->access_id, (std::array<uint8_t, 8>{'D', 'E', 'M', 'O', 0, 0, 0, 0}));
}

// A refusal is still answered, with the same code and length as a success and -1 as the result.
// The three connections share one table, so a row count of 0 also shows that no earlier refusal
// left a row behind.
TEST_F(CommandSetTest, RefusedLoginCreatesNoRowAndLeavesPaneFour) {
  struct Case {
    const char* what;
    std::vector<uint8_t> fields;
  };
  // The string with the embedded zero is given its length, 5, because a bare literal would end at
  // the zero. The identifier it yields is DE, which does not match DEMO.
  const Case cases[] = {
      {"wrong code", LoginFields("alpha", "DEMO", kDemoAccessCode + 1)},
      {"wrong identifier", LoginFields("alpha", "DEMX")},
      // Bytes after the identifier's first zero are not part of it.
      {"identifier cut at zero", LoginFields("alpha", std::string("DE\0MO", 5))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSession& client = Connect();
    auto answer = Ask(client, 100, c.fields);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Code(*answer), 101);
    EXPECT_EQ(Result(*answer), -1);
    EXPECT_EQ(Length(*answer), 36);
    EXPECT_EQ(RowCount(), 0);
    EXPECT_EQ(sessions_.pane4, "(unset)");
  }
}

// Key calls and list updates land in one log, so each case also fixes where the update falls.
// WRITE and RANDOM show theirs before DrvRelease, READ and STATUS after it; moving one breaks its
// case.
TEST_F(CommandSetTest, DeviceCallsAndListUpdatesComeInTheirOrder) {
  FakeSession& client = LoggedIn("alpha");
  struct Case {
    uint32_t code;
    std::vector<uint8_t> fields;
    Log expected;
  };
  // The number ending an update is the status shown. STATUS shows 1 because one client is logged
  // in at that point. SERIAL makes no DrvSelect, and 112 and 114 leave the list alone.
  const Case cases[] = {
      {105, MemoryFields(0, 4), {"DrvSelect", "DrvReadMemory", "DrvRelease", "update READ 0"}},
      {106,
       MemoryFields(0, 2, {1, 2}),
       {"DrvSelect", "DrvWriteMemory", "update WRITE 0", "DrvRelease"}},
      {107, {1, 2, 3, 4}, {"DrvSelect", "DrvRandom", "update RANDOM 0", "DrvRelease"}},
      {109, {}, {"DrvSelect", "DrvStatusValue", "DrvRelease", "update STATUS 1"}},
      {111, {}, {"DrvReadSerial", "update SERIAL 0"}},
      {112, {}, {"DrvSelect", "DrvRelease"}},
      {114, LoginFields(""), {"DrvSelect", "DrvRelease"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Drops what the login or the previous case logged, since the whole log is compared.
    log_.clear();
    ASSERT_TRUE(Ask(client, c.code, c.fields));
    EXPECT_EQ(log_, c.expected);
  }
  log_.clear();
  // A fresh connection has no row of its own that LOGIN would have to drop first.
  FakeSession& other = Connect();
  ASSERT_TRUE(Ask(other, 100, LoginFields("beta")));
  EXPECT_EQ(log_, (Log{"DrvSelect", "DrvStatusValue", "update LOGIN 0"}));  // no release
}

TEST_F(CommandSetTest, SessionCommandsWithoutRowAreIgnored) {
  FakeSession& client = Connect();
  // Without a row these get neither an answer nor a key call, and the connection stays open. 115
  // is not a known command, yet it is ignored here as well; within a session it is answered with
  // -1.
  for (uint32_t code : {104u, 105u, 106u, 107u, 108u, 109u, 110u, 111u, 112u, 115u}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(Unanswered(client, code, MemoryFields(0, 4)));
  }
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(RowCount(), 0);
  // The connection still serves.
  auto answer = Ask(client, 114, LoginFields(""));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Code(*answer), 104);
}

TEST_F(CommandSetTest, ReadCounts) {
  FakeSession& client = LoggedIn("alpha");
  // Something to read back.
  auto written = Ask(client, 106, MemoryFields(0, 4, {0xDE, 0xAD, 0xBE, 0xEF}));
  ASSERT_TRUE(written);
  ASSERT_EQ(Result(*written), 0);
  struct Case {
    uint16_t count;
    int32_t result;
  };
  // 240 is the largest count accepted. 241 is refused, yet its answer has the length the request
  // asked for, 36 + 241 = 277, so only the result tells success from failure. An answer's length
  // may not pass 288: 252 data bytes would just fit, while the 253 tried below would need 289.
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
      // 241 fits in one byte, so the little-endian count field reads 0xF1 followed by zeros. The
      // guard keeps a count of 0 from indexing an empty vector.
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

TEST_F(CommandSetTest, WriteAnswersTheWritesOwnResult) {
  FakeSession& client = LoggedIn("alpha");
  // 250 bytes reach past the 241 that the larger refused write asks for, so a write done in part
  // would show as well.
  const std::vector<uint8_t> before = KeyMemory(0, 250);
  struct Case {
    uint16_t count;
    int32_t result;
  };
  // Counts the driver refuses are reported, not taken for done.
  for (Case c : {Case{0, -1}, Case{241, -1}}) {
    SCOPED_TRACE(c.count);
    auto answer = Ask(client, 106, MemoryFields(0, c.count, std::vector<uint8_t>(c.count, 0x55)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Code(*answer), 106);
    EXPECT_EQ(Length(*answer), 36);
    EXPECT_EQ(Result(*answer), c.result);
    EXPECT_EQ(Text(0, kColumnStatus), std::to_string(c.result));
    EXPECT_EQ(KeyMemory(0, 250), before);
  }
  // The largest accepted count, written to bytes 16 to 255.
  auto answer = Ask(client, 106, MemoryFields(16, 240, std::vector<uint8_t>(240, 0x77)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Result(*answer), 0);
  EXPECT_EQ(KeyMemory(16, 240), std::vector<uint8_t>(240, 0x77));
}

TEST_F(CommandSetTest, RefusedSessionCommands) {
  FakeSession& client = LoggedIn("alpha");
  // This must follow LoggedIn, because LOGIN itself needs DrvSelect. The failure stays in force
  // for the rest of the test.
  FailDriver(key::kCodeSelect);  // the key now refuses the session's identifier
  struct Case {
    uint32_t code;
    std::vector<uint8_t> fields;
    int32_t answer_code;
    int32_t length;
    const char* command_text;  // column 2 afterwards
  };
  // The order matters for 112: it updates nothing, so the list still shows STATUS and -1 from the
  // 109 case before it. Its refusal is told by the answer code 113 and not by a result.
  const Case cases[] = {
      {105, MemoryFields(0, 4), 105, 40, "READ"},
      {106, MemoryFields(0, 1, {9}), 106, 36, "WRITE"},
      {107, {1, 2, 3, 4}, 107, 40, "RANDOM"},
      {109, {}, 109, 36, "STATUS"},
      {112, {}, 113, 32, "STATUS"},  // CHECK shows nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto answer = Ask(client, c.code, c.fields);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Code(*answer), c.answer_code);
    EXPECT_EQ(Length(*answer), c.length);
    // An answer of length 32 ends after its code and has no result to read.
    if (c.length > 32) {
      EXPECT_EQ(Result(*answer), -1);
    }
    EXPECT_EQ(Text(0, kColumnCommand), c.command_text);
    EXPECT_EQ(Text(0, kColumnStatus), "-1");
  }
  // A refused RANDOM carries -1 as its value too.
  auto random = Ask(client, 107, {1, 2, 3, 4});
  ASSERT_TRUE(random);
  EXPECT_EQ(LoadLeI32(&(*random)[36]), -1);
  // SERIAL presents nothing, so it still succeeds.
  auto serial = Ask(client, 111);
  ASSERT_TRUE(serial);
  EXPECT_EQ(Result(*serial), 0);
  // The eight serial bytes follow the result: 36 + 8 = 44.
  EXPECT_EQ(Length(*serial), 44);
  EXPECT_EQ(Bytes(*serial, 36, 8), (std::vector<uint8_t>{0x56, 0x54, 0, 0, 0, 0, 0, 1}));
}

TEST_F(CommandSetTest, StatusCombinesDeviceStatusAndRowCount) {
  LoggedIn("alpha");
  FakeSession& second = LoggedIn("beta");
  auto answer = Ask(second, 109);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Code(*answer), 109);
  EXPECT_EQ(Length(*answer), 36);
  // The low byte counts the rows and the key's value sits above it. With a value of 256 and two
  // clients the result is (256 << 8) | 2 = 65538, whose low 16 bits are 2, so the list shows just
  // the row count.
  EXPECT_EQ(Result(*answer), (kDemoStatusValue << 8) | 2);
  // Column 3 shows the low 16 bits as a signed number.
  EXPECT_EQ(Text(1, kColumnStatus), "2");
}

TEST_F(CommandSetTest, UnknownCodesAreAnsweredMinusOne) {
  FakeSession& client = LoggedIn("alpha");
  // 101 and 113 are codes the server answers with, not requests, and the last two turn negative
  // when read as signed.
  for (uint32_t code : {101u, 102u, 103u, 113u, 115u, 1000u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    auto answer = Ask(client, code, {7, 7, 7, 7});
    ASSERT_TRUE(answer);
    EXPECT_EQ(Code(*answer), -1);
    EXPECT_EQ(Length(*answer), 32);
  }
  EXPECT_EQ(Text(0, kColumnCommand), "LOGIN");  // no list update
}

TEST_F(CommandSetTest, UnansweredCodesRenewTheSessionTime) {
  FakeSession& client = LoggedIn("alpha");
  for (uint32_t code : {104u, 110u}) {
    SCOPED_TRACE(code);
    // The clock moves only by hand, so a matching time can come only from the request just made.
    sessions_.now += 50;
    EXPECT_TRUE(Unanswered(client, code));
    EXPECT_EQ(Record(0).last_request_time, sessions_.now);
  }
}

// Ask itself reports a failure when a request draws more than one answer, which covers the "once".
TEST_F(CommandSetTest, VerifyNeedsNoSessionAndAnswersOnce) {
  FakeSession& stranger = Connect();
  auto accepted = Ask(stranger, 114, LoginFields("", "DEMO"));
  auto refused = Ask(stranger, 114, LoginFields("", "DEMO", 1));
  ASSERT_TRUE(accepted && refused);
  EXPECT_EQ(Code(*accepted), 104);
  EXPECT_EQ(Code(*refused), 113);
  EXPECT_EQ(Length(*refused), 32);
  EXPECT_EQ(RowCount(), 0);

  FakeSession& client = LoggedIn("alpha");
  // A refused VERIFY counts as activity too: the row's time moves on although the answer is 113.
  sessions_.now += 30;
  auto answer = Ask(client, 114, LoginFields("", "NOPE"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Code(*answer), 113);
  EXPECT_EQ(Record(0).last_request_time, sessions_.now);
}

// The closed connection is the only reply to LOGOUT. The log holds the list update and no key
// call, and the other client keeps both its row and its connection.
TEST_F(CommandSetTest, LogoutClosesTheSessionUnanswered) {
  FakeSession& a = LoggedIn("a");
  FakeSession& b = LoggedIn("b");
  log_.clear();
  EXPECT_FALSE(Ask(a, 108));
  EXPECT_TRUE(a.closed());
  EXPECT_EQ(log_, (Log{"update LOGOUT 0"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"b"}));
  EXPECT_FALSE(b.closed());
}

TEST_F(CommandSetTest, ClientNameOfSixteenBytes) {
  // Sixteen characters fill the name field and leave no room for a closing zero, so the field's
  // size has to end the name.
  const std::string name = "0123456789ABCDEF";
  FakeSession& first = LoggedIn(name);
  EXPECT_EQ(Text(0, kColumnName), name);
  // Bytes past the 16 of the name field (the access code) are not part of it.
  FakeSession& second = LoggedIn(name);
  // A login under a name already in the list closes the older connection, so one row remains.
  EXPECT_TRUE(first.closed());
  EXPECT_FALSE(second.closed());
  EXPECT_EQ(Names(), (std::vector<std::string>{name}));
}

TEST_F(CommandSetTest, LoginOnALoggedInSocketKeepsOneRowAndTheSocket) {
  FakeSession& client = LoggedIn("first");
  LoggedIn("later");
  // Logging in again drops the connection's own row and adds a new one at the end, which is why
  // "later" comes first. The second round repeats the name: closing the earlier holder of a name
  // must not hit the client that is logging in.
  for (const char* name : {"second", "second"}) {
    SCOPED_TRACE(name);
    auto answer = Ask(client, 100, LoginFields(name));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Result(*answer), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"later", "second"}));
  }
  // A refused LOGIN has already dropped the connection's row, not the connection.
  auto refused = Ask(client, 100, LoginFields("third", "DEMO", 1));
  ASSERT_TRUE(refused);
  EXPECT_EQ(Result(*refused), -1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"later"}));
  EXPECT_FALSE(client.closed());
  // VERIFY needs no row, so its answer shows that the connection is still served.
  auto verify = Ask(client, 114, LoginFields(""));
  ASSERT_TRUE(verify);
  EXPECT_EQ(Code(*verify), 104);
}

}  // namespace
}  // namespace vt::test
