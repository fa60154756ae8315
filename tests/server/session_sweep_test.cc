// The idle sweep, with the clock set by hand rather than waited for.
#include <gtest/gtest.h>

#include "tests/support/server_fixture.h"

namespace vt::test {
namespace {

TEST_F(ServerTest, SweepClosesSessionsIdleMoreThanSixtySeconds) {
  Start();
  LoopbackClient sixty = LoggedIn();
  LoopbackClient sixty_one = LoggedIn();
  LoopbackClient future = LoggedIn();
  LoopbackClient long_gone = LoggedIn();
  LoopbackClient rowless = Accepted();
  const int64_t now = clock.now;
  server->RecordAt(0)->last_request_time = now - 60;
  server->RecordAt(1)->last_request_time = now - 61;
  server->RecordAt(2)->last_request_time = now + 3600;  // the clock was set back
  server->RecordAt(3)->last_request_time = now - 100000;

  server->SweepIdleSessions(kIdleTimerId + 1);  // another timer: ignored
  EXPECT_EQ(server->RowCount(), 4);

  server->SweepIdleSessions(kIdleTimerId);
  ASSERT_EQ(server->RowCount(), 2);
  EXPECT_EQ(server->RecordAt(0)->client, handler.clients[0]);
  EXPECT_EQ(server->RecordAt(1)->client, handler.clients[2]);
  EXPECT_EQ(server->table().Text(1, kColumnName), "client3");
  ExpectClosedWithoutAnswer(sixty_one);
  ExpectClosedWithoutAnswer(long_gone);
  EXPECT_EQ(server->ConnectionCount(), 3u);

  // A minute later the session of 60 seconds ago is past the limit.
  clock.now += 60;
  server->SweepIdleSessions(kIdleTimerId);
  EXPECT_EQ(server->RowCount(), 1);
  ExpectClosedWithoutAnswer(sixty);
}

TEST_F(ServerTest, RequestRenewsTheSessionAgainstTheSweep) {
  Start();
  LoopbackClient client = LoggedIn();
  clock.now += 61;
  ASSERT_TRUE(client.Send(BuildFrame(102)));
  ASSERT_TRUE(client.ReadFrame(milliseconds(2000), Pumper()).has_value());
  server->SweepIdleSessions(kIdleTimerId);
  EXPECT_EQ(server->RowCount(), 1);
}

}  // namespace
}  // namespace vt::test
