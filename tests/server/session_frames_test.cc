// Invalid, split, stalled and pipelined frames over real loopback connections.
#include <gtest/gtest.h>

#include "tests/support/server_fixture.h"

namespace vt::test {
namespace {

std::vector<uint8_t> Changed(std::vector<uint8_t> frame, size_t offset, uint8_t value) {
  frame[offset] = value;
  return frame;
}

std::vector<uint8_t> WithLength(uint32_t length) {
  std::vector<uint8_t> frame = BuildFrame(102);  // 33 bytes
  StoreLe32(frame.data() + kLengthOffset, length);
  return frame;
}

struct BadFrame {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Each is complete as sent: no byte of it is left on the connection after
// the server's reads, so a frame sent next starts clean.
std::vector<BadFrame> BadFrames() {
  std::vector<uint8_t> forty = BuildFrame(102, std::vector<uint8_t>(8, 0x5A));
  std::vector<uint8_t> short_read = BuildFrame(102);
  short_read.resize(31);
  std::vector<uint8_t> rest_withheld = forty;
  rest_withheld.resize(33);
  return {
      {"bad magic first byte", Changed(BuildFrame(102), 0, 'X')},
      {"bad magic last byte", Changed(BuildFrame(102), 3, 'p')},
      {"bad check byte", Changed(forty, 40, static_cast<uint8_t>(forty[40] ^ 0x01))},
      {"body byte changed", Changed(forty, 30, static_cast<uint8_t>(forty[30] ^ 0x80))},
      {"length 289", WithLength(289)},
      {"length negative", WithLength(0xFFFFFFFF)},
      {"length 31", WithLength(31)},
      {"first read of 31 bytes", short_read},
      {"rest never comes", rest_withheld},
  };
}

TEST_F(ServerTest, InvalidFrameClosesALoggedInSessionWithoutAnswer) {
  Start();
  for (const BadFrame& bad : BadFrames()) {
    SCOPED_TRACE(bad.name);
    LoopbackClient client = LoggedIn();
    size_t codes = handler.codes.size();
    ASSERT_TRUE(client.Send(bad.bytes));
    Advance(kFrameRestDeadline);  // for the withheld rest
    ExpectClosedWithoutAnswer(client);
    EXPECT_EQ(server->RowCount(), 0);
    EXPECT_EQ(server->ConnectionCount(), 0u);
    EXPECT_EQ(handler.codes.size(), codes);
  }
}

TEST_F(ServerTest, InvalidFrameLeavesAConnectionWithoutRowOpenAndUsable) {
  Start();
  for (const BadFrame& bad : BadFrames()) {
    SCOPED_TRACE(bad.name);
    LoopbackClient client = Accepted();
    size_t connections = server->ConnectionCount();
    size_t codes = handler.codes.size();
    ASSERT_TRUE(client.Send(bad.bytes));
    // Past the frame deadline, so a withheld rest has expired too.
    Advance(kFrameRestDeadline);
    EXPECT_EQ(server->ConnectionCount(), connections);
    EXPECT_EQ(server->RowCount(), 0);
    // Only a handler answers, and it saw the LOGIN alone.
    ASSERT_TRUE(client.Send(BuildFrame(100)));
    EXPECT_TRUE(client.ReadFrame(milliseconds(2000), Pumper()).has_value());
    EXPECT_EQ(handler.codes.size(), codes + 1);
    server->CloseSessionAt(0, kCloseByOperator);
  }
}

// A client without a row that keeps sending what is no frame has nothing to
// wait for: the third invalid frame in a row closes it, whatever the fault,
// and a valid frame in between starts the count again.
TEST_F(ServerTest, ThirdInvalidFrameInARowClosesAConnectionWithoutRow) {
  Start();
  for (const BadFrame& bad : BadFrames()) {
    SCOPED_TRACE(bad.name);
    LoopbackClient client = Accepted();
    handler.login = false;
    // Each apart, past the frame deadline, so that each is one failure.
    auto send_bad = [&] {
      const uint64_t answers = AnswersSent();
      if (!client.Send(bad.bytes)) return false;
      Advance(kFrameRestDeadline);
      return AnswersSent() == answers && client.NothingArrived();
    };
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(send_bad());
      ASSERT_TRUE(send_bad()) << "two in a row are borne";
      ASSERT_TRUE(client.Send(BuildFrame(114)));  // valid: the run ends
      ASSERT_TRUE(client.ReadFrame(milliseconds(2000), Pumper()).has_value());
    }
    ASSERT_TRUE(send_bad());
    ASSERT_TRUE(send_bad());
    ASSERT_TRUE(client.Send(bad.bytes));
    Advance(kFrameRestDeadline);
    ExpectClosedWithoutAnswer(client);
    EXPECT_EQ(server->ConnectionCount(), 0u);
    handler.login = true;
  }
}

// The server pumps between the pieces so that it really reads each apart.
TEST_F(ServerTest, FrameArrivingInPiecesBeforeTheDeadlineIsServed) {
  Start();
  LoopbackClient client = LoggedIn();
  std::vector<uint8_t> frame = BuildFrame(103, std::vector<uint8_t>(200, 0xA5));
  const size_t cuts[] = {0, 32, 33, 40, 100, frame.size()};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    ASSERT_TRUE(client.Send(frame.data() + cuts[i], cuts[i + 1] - cuts[i]));
    Advance(kFrameRestDeadline / 8);  // all pieces well within the deadline
  }
  auto answer = client.ReadFrame(milliseconds(2000), Pumper());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(handler.codes.back(), 103u);
  EXPECT_EQ(server->RowCount(), 1);
}

TEST_F(ServerTest, StalledClientDoesNotDelayAnother) {
  Start();
  LoopbackClient stalled = LoggedIn();
  LoopbackClient other = LoggedIn();
  std::vector<uint8_t> withheld = BuildFrame(103, std::vector<uint8_t>(100, 0x11));
  ASSERT_TRUE(stalled.Send(withheld.data(), 40));
  Settle();

  // The other client's frames pass through the shared buffer meanwhile.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(other.Send(BuildFrame(102, std::vector<uint8_t>(150, 0x22))));
    ASSERT_TRUE(other.ReadFrame(milliseconds(1000), Pumper()).has_value());
  }
  EXPECT_EQ(server->RowCount(), 2);

  // The parked bytes survived: the stalled frame completes and is served.
  ASSERT_TRUE(stalled.Send(withheld.data() + 40, withheld.size() - 40));
  ASSERT_TRUE(stalled.ReadFrame(milliseconds(2000), Pumper()).has_value());
  EXPECT_EQ(handler.codes.back(), 103u);
}

TEST_F(ServerTest, PipelinedFramesAreServedOneByOne) {
  Start();
  LoopbackClient client = LoggedIn();
  std::vector<uint8_t> both = BuildFrame(102);
  std::vector<uint8_t> second = BuildFrame(103, std::vector<uint8_t>(20, 7));
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(client.Send(both));
  ASSERT_TRUE(client.ReadFrame(milliseconds(2000), Pumper()).has_value());
  ASSERT_TRUE(client.ReadFrame(milliseconds(2000), Pumper()).has_value());
  EXPECT_EQ(handler.codes, (std::vector<uint32_t>{100, 102, 103}));
}

// Bytes 8 and 9 of every answer are fresh draws of one generator, seeded once
// with the time at which the server was made: not per start, not per frame.
TEST_F(ServerTest, AnswersTakeBytes8And9FromTheGeneratorSeededAtConstruction) {
  FrameRandom twin(static_cast<uint64_t>(clock.NowSeconds()));
  clock.Advance(std::chrono::seconds(1000));
  Start();
  LoopbackClient client(port);
  for (uint32_t code : {100u, 102u, 103u}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(client.Send(BuildFrame(code)));
    auto answer = client.ReadFrame(milliseconds(2000), Pumper());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)[8], static_cast<uint8_t>(twin.Next()));
    EXPECT_EQ((*answer)[9], static_cast<uint8_t>(twin.Next()));
  }
}

// Two seconds from the first read, however the rest trickles in: a byte now
// and then does not move the deadline.
TEST_F(ServerTest, RestOfAFrameMayTakeTwoSeconds) {
  Start();
  LoopbackClient client = LoggedIn();
  std::vector<uint8_t> frame = BuildFrame(103, std::vector<uint8_t>(20, 1));
  ASSERT_TRUE(client.Send(frame.data(), 33));
  for (size_t i = 33; i < 36; ++i) {
    Advance(milliseconds(500));
    ASSERT_TRUE(client.Send(&frame[i], 1));
  }
  Advance(milliseconds(499));
  EXPECT_EQ(server->RowCount(), 1);
  Advance(milliseconds(1));
  EXPECT_EQ(server->RowCount(), 0);
  ExpectClosedWithoutAnswer(client);
}

}  // namespace
}  // namespace vt::test
