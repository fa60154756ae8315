#include <gtest/gtest.h>

#include "tests/server/server_test_util.h"

namespace vt::test {
namespace {

TEST_F(ServerTest, LoggedInClientGetsAnswersAndARow) {
  Start();
  LoopbackClient client = LoggedIn();
  EXPECT_EQ(server->table().Text(0, kColumnAddress), "127.0.0.1");
  EXPECT_EQ(server->table().Text(0, kColumnName), "client1");
  ASSERT_TRUE(client.Send(BuildFrame(102)));
  auto answer = client.ReadFrame(milliseconds(2000), Pumper());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(LoadLe32(answer->data() + kLengthOffset), 32u);
  EXPECT_EQ(server->RowCount(), 1);
}

}  // namespace
}  // namespace vt::test
