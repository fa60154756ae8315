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
  const int64_t now = clock.NowSeconds();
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

  // A minute on, the idle timer's sweep finds the session of 60 seconds ago
  // past the limit.
  Advance(kIdleTimerInterval);
  EXPECT_EQ(server->RowCount(), 1);
  ExpectClosedWithoutAnswer(sixty);
}

TEST_F(ServerTest, RequestRenewsTheSessionAgainstTheSweep) {
  Start();
  LoopbackClient client = LoggedIn();
  LoopbackClient silent = LoggedIn();
  Advance(std::chrono::seconds(59));
  ASSERT_TRUE(client.Send(BuildFrame(102)));
  ASSERT_TRUE(client.ReadFrame(milliseconds(2000), Pumper()).has_value());
  // The idle timer fires a minute after the start and sweeps only the silent one.
  Advance(std::chrono::seconds(2));
  EXPECT_EQ(server->RowCount(), 1);
  ExpectClosedWithoutAnswer(silent);
}

}  // namespace
}  // namespace vt::test
