// Connections without a session row: closed when silent past the idle limit,
// bounded in number by closing the one silent longest, never at a session's
// cost. The clock is moved by hand.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/open_file_limit.h"
#include "tests/support/server_fixture.h"

namespace vt::test {
namespace {

TEST_F(ServerTest, SweepClosesConnectionsWithoutRowSilentPastTheLimit) {
  Start();
  LoopbackClient session = LoggedIn();
  LoopbackClient silent = Accepted();
  LoopbackClient verifier = Accepted();
  LoopbackClient guesser = Accepted();
  handler.login = false;  // frames from here on leave the rowless rowless

  Advance(std::chrono::seconds(30));
  ASSERT_TRUE(verifier.Send(BuildFrame(114)));
  ASSERT_TRUE(verifier.ReadFrame(milliseconds(2000), Pumper()).has_value());
  ASSERT_TRUE(session.Send(BuildFrame(111)));
  ASSERT_TRUE(session.ReadFrame(milliseconds(2000), Pumper()).has_value());
  // A refused VERIFY and a frame that needs a session renew nothing.
  handler.verify_verdict = KeyVerdict::kRefused;
  for (uint32_t code : {114u, 105u}) {
    ASSERT_TRUE(guesser.Send(BuildFrame(code)));
    ASSERT_TRUE(guesser.ReadFrame(milliseconds(2000), Pumper()).has_value());
  }

  Advance(std::chrono::seconds(30));  // 60 s since the accept: not past the limit yet
  server->SweepIdleSessions(kIdleTimerId);
  EXPECT_EQ(server->ConnectionCount(), 4u);

  Advance(std::chrono::seconds(1));
  server->SweepIdleSessions(kIdleTimerId);
  ExpectClosedWithoutAnswer(silent);
  ExpectClosedWithoutAnswer(guesser);
  Settle();
  EXPECT_TRUE(verifier.NothingArrived()) << "heard from 31 s ago: still open";
  EXPECT_EQ(server->ConnectionCount(), 2u);
  EXPECT_EQ(server->RowCount(), 1);

  Advance(std::chrono::seconds(30));
  server->SweepIdleSessions(kIdleTimerId);
  ExpectClosedWithoutAnswer(verifier);
  EXPECT_EQ(server->RowCount(), 0) << "the session's own limit ran out with it";
}

TEST_F(ServerTest, CapClosesTheConnectionWithoutRowSilentLongestNeverASession) {
  server->set_rowless_cap(3);
  Start();
  LoopbackClient first_session = LoggedIn();
  LoopbackClient second_session = LoggedIn();
  handler.login = false;
  LoopbackClient a = Accepted();
  Advance(std::chrono::seconds(1));
  LoopbackClient b = Accepted();
  Advance(std::chrono::seconds(1));
  LoopbackClient c = Accepted();
  Advance(std::chrono::seconds(1));
  ASSERT_TRUE(a.Send(BuildFrame(114)));  // a speaks: b is now silent longest
  ASSERT_TRUE(a.ReadFrame(milliseconds(2000), Pumper()).has_value());

  LoopbackClient d(port);
  ExpectClosedWithoutAnswer(b);
  LoopbackClient e(port);
  ExpectClosedWithoutAnswer(c);
  EXPECT_EQ(server->ConnectionCount(), 5u);
  EXPECT_EQ(server->RowCount(), 2);
  for (LoopbackClient* alive : {&first_session, &second_session, &a}) {
    ASSERT_TRUE(alive->Send(BuildFrame(111)));
    EXPECT_TRUE(alive->ReadFrame(milliseconds(2000), Pumper()).has_value());
  }
  // Logging in takes a connection out of the count: d's room goes to f.
  handler.login = true;
  ASSERT_TRUE(d.Send(BuildFrame(100)));
  ASSERT_TRUE(d.ReadFrame(milliseconds(2000), Pumper()).has_value());
  LoopbackClient f = Accepted();
  EXPECT_EQ(server->ConnectionCount(), 6u);
  EXPECT_EQ(server->RowCount(), 3);
}

TEST_F(ServerTest, CapDefaultsToAQuarterOfTheDescriptorLimitAndASixteenthPerSource) {
  Start();
  const size_t cap = std::max<size_t>(1, static_cast<size_t>(CurrentOpenFileLimit() / 4));
  EXPECT_EQ(server->rowless_cap(), cap);
  EXPECT_EQ(server->rowless_per_source_cap(), std::max<size_t>(1, cap / 16));
  ASSERT_EQ(settings->Write(setting::kMaxConnectionsWithoutSession.name, 7), 0);
  server->StopServer();
  server->StartServer();
  EXPECT_EQ(server->rowless_cap(), 7u);
  EXPECT_EQ(server->rowless_per_source_cap(), 1u);
}

// A reload applies both caps, as a start does: never the one and not the other.
TEST_F(ServerTest, AReloadAppliesBothCapsAsAStartDoes) {
  ASSERT_EQ(settings->Write(setting::kMaxConnectionsWithoutSession.name, 64), 0);
  ASSERT_EQ(settings->Write(setting::kMaxConnectionsWithoutSessionPerSource.name, 2), 0);
  Start();
  ASSERT_EQ(server->rowless_cap(), 64u);
  ASSERT_EQ(server->rowless_per_source_cap(), 2u);
  ASSERT_EQ(settings->Write(setting::kMaxConnectionsWithoutSession.name, 320), 0);
  ASSERT_EQ(settings->Write(setting::kMaxConnectionsWithoutSessionPerSource.name, 9), 0);
  server->Reload();
  EXPECT_EQ(server->rowless_cap(), 320u);
  EXPECT_EQ(server->rowless_per_source_cap(), 9u);
  // Back to the rule: a sixteenth of the overall cap.
  ASSERT_EQ(settings->Write(setting::kMaxConnectionsWithoutSessionPerSource.name, 0), 0);
  server->Reload();
  EXPECT_EQ(server->rowless_per_source_cap(), 20u);
}

TEST_F(ServerTest, ASourceAtItsCapHasItsNewConnectionClosedAtOnce) {
  ASSERT_EQ(settings->Write(setting::kMaxConnectionsWithoutSessionPerSource.name, 2), 0);
  Start();
  LoopbackClient session = LoggedIn();  // sessions never count
  handler.login = false;
  LoopbackClient a = Accepted();
  LoopbackClient b = Accepted();
  LoopbackClient c(port);
  ExpectClosedWithoutAnswer(c);
  EXPECT_EQ(server->ConnectionCount(), 3u);
  for (LoopbackClient* alive : {&a, &b}) {
    ASSERT_TRUE(alive->Send(BuildFrame(114)));
    EXPECT_TRUE(alive->ReadFrame(milliseconds(2000), Pumper()).has_value());
  }
  EXPECT_EQ(std::count_if(host.events.begin(), host.events.end(),
                          [](const ServerEvent& event) {
                            return event.detail ==
                                   "too many connections without a session from this address";
                          }),
            1);
}

}  // namespace
}  // namespace vt::test
