// Commands whose effect lies in the session server's table and connections:
// the real server over loopback, both families over the emulated key.
#include "tests/support/served_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vt::test {
namespace {

TEST_P(ServedCommandsTest, LogoutClosesAndMovesLaterRowsUp) {
  LoopbackClient a = LogIn("a");
  LoopbackClient b = LogIn("b");
  LoopbackClient c = LogIn("c");
  ASSERT_TRUE(Ask(c, 111));  // c's row shows SERIAL
  const SessionRecord* c_record = server->RecordAt(2);
  ASSERT_TRUE(b.Send(BuildFrame(108)));
  EXPECT_TRUE(Closed(b));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(server->table().Text(1, kColumnCommand), "SERIAL");
  EXPECT_EQ(server->RecordAt(1), c_record);
  EXPECT_EQ(server->ConnectionCount(), 2u);
  ASSERT_TRUE(Ask(c, 111));  // c still served
}

TEST_P(ServedCommandsTest, LoginReplacesTheRowOfTheSameAddressAndNameAcrossFamilies) {
  LoopbackClient first = LogIn("same");
  LoopbackClient other = LogIn("other");
  LoopbackClient second = LogIn("same");
  EXPECT_TRUE(Closed(first));
  EXPECT_EQ(Names(), (std::vector<std::string>{"other", "same"}));
  ASSERT_TRUE(Ask(second, 111));
  ASSERT_TRUE(Ask(other, 111));  // a different name stays
  // A legacy LOGIN replaces the command set's row of the same name, and back.
  LoopbackClient legacy = LogIn("same", true);
  EXPECT_TRUE(Closed(second));
  LoopbackClient again = LogIn("same");
  EXPECT_TRUE(Closed(legacy));
  EXPECT_EQ(Names(), (std::vector<std::string>{"other", "same"}));
  EXPECT_EQ(server->ConnectionCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(BothWays, ServedCommandsTest, BothKeyWays(), KeyWayName);

}  // namespace
}  // namespace vt::test
