// Both command families through the real programs: the client library talks
// to vtserverd, which serves vtkeyd's emulated key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/key_client.h"
#include "platform/byte_order.h"
#include "tests/e2e/e2e_commands_rig.h"

namespace vt::test {
namespace {

std::span<const uint8_t> Id(const char* id) {
  return std::span(reinterpret_cast<const uint8_t*>(id), std::strlen(id));
}

class E2eCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { VT_START_COMMAND_RIG(rig_); }

  KeyClient Client() {
    KeyClient client(milliseconds(3000));
    std::string error;
    EXPECT_TRUE(client.Connect("127.0.0.1", rig_.port(), &error)) << error;
    return client;
  }
  KeyClient LoggedIn(Family family, const std::string& name) {
    KeyClient client = Client();
    Reply reply = client.Login(family, name, Id(kRigId), kRigCode);
    EXPECT_EQ(reply.outcome, Outcome::kAccepted) << ReplyStatusText(reply.status);
    return client;
  }

  CommandRig rig_;
};

TEST_F(E2eCommandsTest, BothFamiliesServeOneKey) {
  KeyClient client = LoggedIn(Family::kCommandSet, "e2e");
  const std::vector<uint8_t> data = {0x10, 0x20, 0x30, 0x40, 0x50};
  EXPECT_EQ(client.Write(Family::kCommandSet, 210, data).outcome, Outcome::kAccepted);
  // Read back through the other family, by the same session.
  Reply read = client.Read(Family::kLegacy, 210, 5);
  ASSERT_EQ(read.outcome, Outcome::kAccepted);
  EXPECT_EQ(std::vector<uint8_t>(read.data().begin(), read.data().end()), data);
  EXPECT_EQ(read.length(), 41);

  struct Case {
    const char* what;
    Reply (*call)(KeyClient&);
    int32_t code;
    int32_t length;
  };
  const Case cases[] = {
      {"serial", [](KeyClient& c) { return c.Serial(Family::kCommandSet); }, 111, 44},
      {"legacy serial", [](KeyClient& c) { return c.Serial(Family::kLegacy); }, 11, 44},
      {"random", [](KeyClient& c) { return c.Random(Family::kCommandSet, 7); }, 107, 40},
      {"legacy random", [](KeyClient& c) { return c.Random(Family::kLegacy, 7); }, 7, 44},
      {"crypt", [](KeyClient& c) { return c.Crypt(1, 2, std::vector<uint8_t>(8, 3)); }, 10, 44},
      {"check", [](KeyClient& c) { return c.Check(Family::kCommandSet); }, 104, 32},
      {"legacy check", [](KeyClient& c) { return c.Check(Family::kLegacy); }, 4, 32},
      {"read 240", [](KeyClient& c) { return c.Read(Family::kCommandSet, 0, 240); }, 105, 276},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply reply = c.call(client);
    ASSERT_EQ(reply.status, ReplyStatus::kAnswered);
    EXPECT_EQ(reply.outcome, Outcome::kAccepted);
    EXPECT_EQ(reply.code(), c.code);
    EXPECT_EQ(reply.length(), c.length);
  }
  Reply serial = client.Serial(Family::kLegacy);
  EXPECT_EQ(std::vector<uint8_t>(serial.data().begin(), serial.data().end()),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  EXPECT_EQ(client.Touch(Family::kCommandSet).status, ReplyStatus::kSent);
  EXPECT_EQ(client.Touch(Family::kLegacy).status, ReplyStatus::kSent);
  EXPECT_EQ(client.Raw(110, {}).status, ReplyStatus::kSent);
  Reply unknown = client.Raw(115, {});
  EXPECT_EQ(unknown.code(), -1);
  EXPECT_EQ(unknown.length(), 32);
  Reply logout = client.Logout(Family::kCommandSet);
  EXPECT_EQ(logout.status, ReplyStatus::kClosed);
  EXPECT_EQ(logout.outcome, Outcome::kAccepted);
}

TEST_F(E2eCommandsTest, RefusedLoginsAndSessionlessRequests) {
  KeyClient client = Client();
  Reply refused = client.Login(Family::kCommandSet, "bad", Id(kRigId), kRigCode + 1);
  EXPECT_EQ(refused.code(), 101);
  EXPECT_EQ(refused.result(), -1);
  Reply legacy = client.Login(Family::kLegacy, "bad", Id("OTHER"), kRigCode);
  EXPECT_EQ(legacy.code(), 1);
  EXPECT_EQ(legacy.result(), -3);  // the key's own error number
  EXPECT_EQ(client.Verify(Family::kCommandSet, Id(kRigId), kRigCode).code(), 104);
  EXPECT_EQ(client.Verify(Family::kLegacy, Id(kRigId), 1).code(), 13);
  // No row: session commands go unanswered.
  client.set_timeout(milliseconds(300));
  EXPECT_EQ(client.Read(Family::kCommandSet, 0, 1).status, ReplyStatus::kNoAnswer);
}

TEST_F(E2eCommandsTest, StatusCountsSessionsAndNamesReplaceEachOther) {
  KeyClient first = LoggedIn(Family::kCommandSet, "one");
  KeyClient second = LoggedIn(Family::kLegacy, "two");
  Reply status = second.Status(Family::kCommandSet);
  EXPECT_EQ(status.result(), (kRigStatus << 8) | 2);
  Reply legacy_status = first.Status(Family::kLegacy);
  EXPECT_EQ(legacy_status.result(), (kRigStatus << 8) | 2);

  // The same name from the same address replaces the first session.
  KeyClient again = LoggedIn(Family::kLegacy, "one");
  first.set_timeout(milliseconds(2000));
  Reply closed = first.Serial(Family::kCommandSet);
  EXPECT_EQ(closed.status, ReplyStatus::kClosed);
  EXPECT_EQ(again.Status(Family::kCommandSet).result(), (kRigStatus << 8) | 2);
}

}  // namespace
}  // namespace vt::test
