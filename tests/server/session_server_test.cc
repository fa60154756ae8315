// Dispatch, rows and closing, over real loopback connections.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "tests/support/server_fixture.h"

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
  EXPECT_EQ(host.Count(ServerEvent::Kind::kSessionCreated), 1);
}

TEST_F(ServerTest, CommandCodeTakenUnsignedPicksTheFamily) {
  LoginHandler legacy;
  server->SetHandlers(&handler, &legacy);
  Start();
  struct Case {
    uint32_t code;
    bool legacy;
  };
  const Case cases[] = {{0, true},           {14, true},         {99, true},
                        {100, false},        {114, false},       {0x7FFFFFFF, false},
                        {0x80000000, false}, {0xFFFFFFFF, false}};
  LoopbackClient client(port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    size_t legacy_before = legacy.codes.size();
    size_t set_before = handler.codes.size();
    ASSERT_TRUE(client.Send(BuildFrame(c.code)));
    ASSERT_TRUE(client.ReadFrame(milliseconds(2000), Pumper()).has_value());
    EXPECT_EQ(legacy.codes.size(), legacy_before + (c.legacy ? 1 : 0));
    EXPECT_EQ(handler.codes.size(), set_before + (c.legacy ? 0 : 1));
  }
}

TEST_F(ServerTest, FamilyNotSetDropsFramesWithoutAnswerOrClose) {
  server->SetHandlers(&handler, nullptr);
  Start();
  LoopbackClient client(port);
  // The first answer to come is the second request's, on the same connection.
  ASSERT_TRUE(client.Send(BuildFrame(5)));
  ASSERT_TRUE(client.Send(BuildFrame(100)));
  EXPECT_TRUE(client.ReadFrame(milliseconds(2000), Pumper()).has_value());
  EXPECT_EQ(handler.codes, std::vector<uint32_t>{100});
}

TEST_F(ServerTest, ClientClosingRemovesItsRowAndLaterRowsMoveUp) {
  Start();
  LoopbackClient first = LoggedIn();
  LoopbackClient second = LoggedIn();
  LoopbackClient third = LoggedIn();
  second.Close();
  ASSERT_TRUE(WaitFor([&] { return server->RowCount() == 2; }, milliseconds(2000), Pumper()));
  EXPECT_EQ(server->table().Text(0, kColumnName), "client1");
  EXPECT_EQ(server->table().Text(1, kColumnName), "client3");
  EXPECT_EQ(server->RecordAt(1)->client, logged_in[2]);
  EXPECT_EQ(server->FindSessionRow(logged_in[2]), 1);
  EXPECT_EQ(server->ConnectionCount(), 2u);
  // The moved row is still served as its own session.
  ASSERT_TRUE(third.Send(BuildFrame(102)));
  EXPECT_TRUE(third.ReadFrame(milliseconds(2000), Pumper()).has_value());
  EXPECT_EQ(server->RowCount(), 2);
}

TEST_F(ServerTest, ResetOrCloseWithoutRowDestroysTheConnection) {
  Start();
  LoopbackClient logged = LoggedIn();
  LoopbackClient plain = Accepted();
  // A reset (linger 0) is a close too.
  linger hard{1, 0};
  setsockopt(logged.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  logged.Close();
  plain.Close();
  EXPECT_TRUE(
      WaitFor([&] { return server->ConnectionCount() == 0; }, milliseconds(2000), Pumper()));
  EXPECT_EQ(server->RowCount(), 0);
}

TEST_F(ServerTest, HandlerMayCloseItsOwnSessionAndReturn) {
  handler.on_frame = [](CommandSession& session) {
    if (LoadLe32(session.frame().data() + kCodeOffset) != 105) return true;
    session.Close(kCloseLogout);
    return false;
  };
  Start();
  LoopbackClient client = LoggedIn();
  ASSERT_TRUE(client.Send(BuildFrame(105)));
  ExpectClosedWithoutAnswer(client);
  EXPECT_EQ(server->RowCount(), 0);
  EXPECT_EQ(server->ConnectionCount(), 0u);
}

TEST_F(ServerTest, RemoveRowKeepsTheConnectionOpen) {
  Start();
  LoopbackClient client = LoggedIn();
  server->rows().Remove(0, kCloseReplaced);
  EXPECT_EQ(server->RowCount(), 0);
  EXPECT_EQ(server->ConnectionCount(), 1u);
  ASSERT_TRUE(client.Send(BuildFrame(100)));
  EXPECT_TRUE(client.ReadFrame(milliseconds(2000), Pumper()).has_value());
  EXPECT_EQ(server->RowCount(), 1);  // logged in afresh
}

TEST_F(ServerTest, AnswerTooLongIsNotSentAndKeepsTheSession) {
  handler.on_frame = [this](CommandSession& session) {
    if (LoadLe32(session.frame().data() + kCodeOffset) != 111) return true;
    StoreLe32(session.frame().data() + kLengthOffset, 289);
    handler.sent.push_back(session.Send());
    return false;
  };
  Start();
  LoopbackClient client = LoggedIn();
  // The next answer on the wire is the following request's.
  ASSERT_TRUE(client.Send(BuildFrame(111)));
  ASSERT_TRUE(client.Send(BuildFrame(102)));
  auto next = client.ReadFrame(milliseconds(2000), Pumper());
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(LoadLe32(next->data() + kLengthOffset), kMinFrameLength);
  EXPECT_EQ(handler.codes, (std::vector<uint32_t>{100, 111, 102}));
  EXPECT_EQ(handler.sent, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(server->RowCount(), 1);
}

// A client that stops reading: once an answer cannot be handed over whole
// nothing after it is sent, and the session ends after the request, since the
// stream may now hold part of a frame. The handler's answers are written down
// and sent once it is done; more than the socket's buffers can ever take.
TEST_F(ServerTest, AnswerThatCannotBeHandedOverClosesTheSession) {
  constexpr int kAnswers = 40000;  // 11.5 MB: past any send and receive buffer
  handler.on_frame = [](CommandSession& session) {
    if (LoadLe32(session.frame().data() + kCodeOffset) != 110) return true;
    for (int i = 0; i < kAnswers; ++i) {
      StoreLe32(session.frame().data() + kLengthOffset, kMaxFrameLength);
      session.Send();
    }
    return false;
  };
  Start();
  LoopbackClient client(port, /*rcvbuf=*/4096);
  ASSERT_TRUE(client.Send(BuildFrame(100)));
  ASSERT_TRUE(client.ReadFrame(milliseconds(2000), Pumper()).has_value());
  ASSERT_EQ(server->RowCount(), 1);
  handler.answer = false;
  ASSERT_TRUE(client.Send(BuildFrame(110)));
  ASSERT_TRUE(WaitFor([&] { return server->RowCount() == 0; }, milliseconds(5000), Pumper()));
  EXPECT_LT(AnswersSent(), static_cast<uint64_t>(kAnswers));
  EXPECT_EQ(server->ConnectionCount(), 0u);
  bool closed = false;
  Drain(client, milliseconds(5000), &closed);
  EXPECT_TRUE(closed);
}

// Out of descriptors the listener stays readable; the server must pause it
// instead of spinning, and accept the waiting client once it can.
TEST_F(ServerTest, AcceptingPausesWhileDescriptorsRunOut) {
  Start();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int next_fd = dup(0);
  ASSERT_GE(next_fd, 0);
  close(next_fd);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(next_fd) + 1;  // room for the client's end only
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  LoopbackClient client(port);
  bool connected = client.connected();
  int callbacks = 0;
  for (int i = 0; i < 20; ++i) callbacks += loop.RunOnce(0);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(connected);
  EXPECT_LE(callbacks, 1);  // one failed accept, then quiet
  EXPECT_EQ(server->ConnectionCount(), 0u);
  Advance(std::chrono::seconds(1));  // the pause is a fraction of that
  EXPECT_EQ(server->ConnectionCount(), 1u);
}

}  // namespace
}  // namespace vt::test
