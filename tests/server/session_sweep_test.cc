// The idle sweep, with the clock set by hand rather than waited for.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
  EXPECT_EQ(server->RecordAt(0)->client, logged_in[0]);
  EXPECT_EQ(server->RecordAt(1)->client, logged_in[2]);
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

// Many idle sessions are closed over several turns of the loop, a few per
// turn, with the frames that came meanwhile served between the turns. The
// list and the host see the closes they would see from one pass, in order,
// each once; a session heard from before its turn came stays.
TEST_F(ServerTest, SweepGoesOnInTurnsAndClosesOnlyWhatIsStillIdle) {
  server->set_sweep_closes_per_turn(2);
  Start();
  std::vector<LoopbackClient> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(LoggedIn());  // client1 .. client5
  LoopbackClient rowless = Accepted();
  clock.Advance(kIdleTimerInterval + std::chrono::seconds(1));  // every one idle ...
  server->RecordAt(3)->last_request_time = clock.NowSeconds();  // ... but client4
  host.events.clear();

  loop.RunOnce(0);  // the idle timer: client1 and client2 go, the rest waits
  EXPECT_TRUE(server->sweeping());
  EXPECT_EQ(server->RowCount(), 3);
  // client3 asks before the next turn: served first, and no longer idle.
  ASSERT_TRUE(clients[2].Send(BuildFrame(102)));
  loop.RunOnce(0);
  EXPECT_TRUE(clients[2].ReadFrame(milliseconds(2000), Pumper()).has_value());
  Settle();
  EXPECT_FALSE(server->sweeping());

  std::vector<std::pair<std::string, int>> closed;
  for (const ServerEvent& event : host.events) {
    if (event.kind == ServerEvent::Kind::kSessionClosed) closed.emplace_back(event.name, event.row);
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"client1", 0}, {"client2", 0}, {"client5", 2}};
  EXPECT_EQ(closed, expected);
  ASSERT_EQ(server->RowCount(), 2);
  EXPECT_EQ(server->table().Text(0, kColumnName), "client3");
  EXPECT_EQ(server->table().Text(1, kColumnName), "client4");
  for (int i : {0, 1, 4}) ExpectClosedWithoutAnswer(clients[static_cast<size_t>(i)]);
  ExpectClosedWithoutAnswer(rowless);
  EXPECT_EQ(server->ConnectionCount(), 2u);
}

// A stop ends a sweep that is going on: nothing of it runs afterwards.
TEST_F(ServerTest, StopEndsTheSweepGoingOn) {
  server->set_sweep_closes_per_turn(1);
  Start();
  LoopbackClient first = LoggedIn();
  LoopbackClient second = LoggedIn();
  clock.Advance(kIdleTimerInterval + std::chrono::seconds(1));
  loop.RunOnce(0);
  ASSERT_TRUE(server->sweeping());
  EXPECT_TRUE(server->StopServer());
  EXPECT_FALSE(server->sweeping());
  Settle();
  EXPECT_EQ(host.Count(ServerEvent::Kind::kSessionClosed), 2);
}

}  // namespace
}  // namespace vt::test
