/*
 * Runs the key client against a scripted server on loopback, checking the bytes it sends and how
 * it judges what comes back. A typical test picks a script, connects, makes calls and then looks
 * at the Reply or at the requests the server recorded. The frames keep little-endian fields at
 * fixed places: the length at 4, the code at 28 and, in answers, the result at 32 with data from
 * 36. The server takes a single connection, so each new client here gets a new server.
 */
#include "client/key_client.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tests/client/fake_server.h"
#include "tests/support/free_port.h"

namespace vt {
namespace {

using testing::Action;
using testing::FakeServer;
using namespace std::chrono_literals;

// Answers every request with the request's code, length 36 + extra and the
// given result, as both families do for their result-carrying commands.
FakeServer::Script AnswerWith(int32_t code, int32_t result, int32_t length = 36) {
  // Captures by value, because the script runs on the server's thread after this function has
  // returned. The answer is the request itself with three fields overwritten. The default length
  // of 36 ends right after the result, 32 + 4, so it carries no data.
  return [=](FrameBuffer& frame) {
    StoreLeI32(&frame[28], code);
    StoreLeI32(&frame[32], result);
    StoreLeI32(&frame[4], length);
    return Action::kAnswer;
  };
}

// ASSERT works only in functions returning void, so a failed connect is recorded with EXPECT and
// the client is returned all the same. The timeout limits the wait for an answer; tests that
// provoke silence pass a short one.
KeyClient Connected(const FakeServer& server, std::chrono::milliseconds timeout = 5s) {
  KeyClient client(timeout);
  std::string error;
  EXPECT_TRUE(client.Connect("127.0.0.1", server.port(), &error)) << error;
  return client;
}

TEST(KeyClientTest, LoginLaysOutNameCodeAndIdentifierAndCutsThem) {
  FakeServer server(AnswerWith(101, 0));
  KeyClient client = Connected(server);
  const std::string id = "ABCDEFGHIJ";  // only 8 bytes travel
  Reply reply =
      client.Login(Family::kCommandSet, "a-name-of-17-byte",
                   std::span(reinterpret_cast<const uint8_t*>(id.data()), id.size()), 0xBEEF);
  ASSERT_EQ(reply.status, ReplyStatus::kAnswered);
  EXPECT_EQ(reply.outcome, Outcome::kAccepted);

  // The server copies each request before its script writes the answer, so offset 28 still shows
  // the 100 that was sent and not the 101 of the reply.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::vector<uint8_t>& request = requests[0];
  // The name fills 16 bytes from 32, losing its last letter, the 16-bit number follows at 48 and
  // the identifier's 8 bytes at 50, so 50 + 8 = 58.
  ASSERT_EQ(request.size(), 58u);
  EXPECT_EQ(LoadLeI32(&request[4]), 58);
  EXPECT_EQ(LoadLeI32(&request[28]), 100);
  EXPECT_EQ(std::string(request.begin() + 32, request.begin() + 48), "a-name-of-17-byt");
  EXPECT_EQ(LoadLe16(&request[48]), 0xBEEF);
  EXPECT_EQ(std::string(request.begin() + 50, request.begin() + 58), "ABCDEFGH");
}

TEST(KeyClientTest, RequestsOfBothFamiliesCarryTheirCodesAndFields) {
  // Only the requests matter here. Some answer is still needed, or the calls would wait out their
  // timeouts.
  FakeServer server([](FrameBuffer&) { return Action::kAnswer; });  // echo
  KeyClient client = Connected(server);
  const std::array<uint8_t, 3> data = {1, 2, 3};
  const std::array<uint8_t, 8> block = {9, 8, 7, 6, 5, 4, 3, 2};
  client.Read(Family::kLegacy, 200, 24);
  client.Write(Family::kCommandSet, 0x1234, data);
  client.Random(Family::kCommandSet, 0xA1B2C3D4);
  client.Crypt(0x1111, 0x2222, block);
  client.Serial(Family::kLegacy);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  // READ: start at 32, count at 36, length 40.
  EXPECT_EQ(requests[0].size(), 40u);
  // The family selects the code: a legacy read is 5, while a command-set read is answered with 105
  // in the outcome cases below.
  EXPECT_EQ(LoadLeI32(&requests[0][28]), 5);
  EXPECT_EQ(LoadLe16(&requests[0][32]), 200);
  EXPECT_EQ(LoadLe16(&requests[0][36]), 24);
  // WRITE: count taken from the data, data at 40.
  EXPECT_EQ(requests[1].size(), 43u);
  EXPECT_EQ(LoadLeI32(&requests[1][28]), 106);
  EXPECT_EQ(LoadLe16(&requests[1][32]), 0x1234);
  EXPECT_EQ(LoadLe16(&requests[1][36]), 3);
  EXPECT_EQ(std::vector<uint8_t>(requests[1].begin() + 40, requests[1].end()),
            std::vector<uint8_t>(data.begin(), data.end()));
  EXPECT_EQ(LoadLeI32(&requests[2][28]), 107);
  EXPECT_EQ(LoadLe32(&requests[2][32]), 0xA1B2C3D4u);
  // CRYPT: two 16-bit parameters and the block.
  EXPECT_EQ(requests[3].size(), 44u);
  EXPECT_EQ(LoadLeI32(&requests[3][28]), 10);
  // The parameters lie at 32 and 34, low byte first, so read as one 32-bit number the second forms
  // the upper half.
  EXPECT_EQ(LoadLe32(&requests[3][32]), 0x22221111u);
  EXPECT_EQ(std::vector<uint8_t>(requests[3].begin() + 36, requests[3].end()),
            std::vector<uint8_t>(block.begin(), block.end()));
  EXPECT_EQ(requests[4].size(), 32u);
  EXPECT_EQ(LoadLeI32(&requests[4][28]), 11);
}

TEST(KeyClientTest, OutcomeFollowsAnswerCodeAndResult) {
  struct Case {
    const char* what;
    int32_t answer_code;
    int32_t result;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get the
    // client as their argument.
    Reply (*call)(KeyClient&);
    Outcome expected;
  };
  // Both the code and the result decide. A check with result 0 is accepted under 104 but refused
  // under 113, and a read with the right code is refused for -1 or -2. A status may be positive,
  // such as 0x302, and still be accepted, while -3 is refused. Raw accepts even the code -1.
  const Case cases[] = {
      {"read accepted", 105, 0, [](KeyClient& c) { return c.Read(Family::kCommandSet, 0, 1); },
       Outcome::kAccepted},
      {"read refused", 105, -1, [](KeyClient& c) { return c.Read(Family::kCommandSet, 0, 1); },
       Outcome::kRefused},
      {"legacy error number", 5, -2, [](KeyClient& c) { return c.Read(Family::kLegacy, 224, 1); },
       Outcome::kRefused},
      {"unknown code answer", -1, 0, [](KeyClient& c) { return c.Serial(Family::kCommandSet); },
       Outcome::kRefused},
      {"composite status", 109, 0x302, [](KeyClient& c) { return c.Status(Family::kCommandSet); },
       Outcome::kAccepted},
      {"status refused", 9, -3, [](KeyClient& c) { return c.Status(Family::kLegacy); },
       Outcome::kRefused},
      {"check accepted", 104, 0, [](KeyClient& c) { return c.Check(Family::kCommandSet); },
       Outcome::kAccepted},
      {"check refused", 113, 0, [](KeyClient& c) { return c.Check(Family::kCommandSet); },
       Outcome::kRefused},
      {"legacy verify accepted", 4, 0,
       [](KeyClient& c) { return c.Verify(Family::kLegacy, {}, 1); }, Outcome::kAccepted},
      {"raw takes any answer", -1, 0, [](KeyClient& c) { return c.Raw(115, {}); },
       Outcome::kAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server(AnswerWith(c.answer_code, c.result));
    KeyClient client = Connected(server);
    Reply reply = c.call(client);
    ASSERT_EQ(reply.status, ReplyStatus::kAnswered);
    EXPECT_EQ(reply.code(), c.answer_code);
    EXPECT_EQ(reply.result(), c.result);
    EXPECT_EQ(reply.outcome, c.expected);
  }
}

TEST(KeyClientTest, AnswerDataIsTheBytesFromOffset36ToTheLength) {
  // Length 44 less the data's start at 36 leaves exactly the 8 bytes written here. The code at 28
  // stays as the client sent it.
  FakeServer server([](FrameBuffer& frame) {
    StoreLeI32(&frame[4], 44);
    StoreLeI32(&frame[32], 0);
    for (int i = 0; i < 8; ++i) frame[36 + i] = static_cast<uint8_t>(0xA0 + i);
    return Action::kAnswer;
  });
  KeyClient client = Connected(server);
  Reply reply = client.Serial(Family::kCommandSet);
  ASSERT_EQ(reply.length(), 44);
  EXPECT_EQ(std::vector<uint8_t>(reply.data().begin(), reply.data().end()),
            (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
}

TEST(KeyClientTest, FailuresOnTheWayAreNotResults) {
  struct Case {
    const char* what;
    Action action;
    ReplyStatus expected;
  };
  const Case cases[] = {
      {"silence", Action::kSilent, ReplyStatus::kNoAnswer},
      {"closed", Action::kClose, ReplyStatus::kClosed},
      {"not a frame", Action::kGarbage, ReplyStatus::kBadAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server([&](FrameBuffer&) { return c.action; });
    // The silent case has to run out the whole timeout, so it is kept short.
    KeyClient client = Connected(server, 300ms);
    Reply reply = client.Read(Family::kCommandSet, 0, 4);
    EXPECT_EQ(reply.status, c.expected);
    // A refusal is an answer from the server; here none was received that could be used, so the
    // outcome is kFailed and there is no result to read.
    EXPECT_EQ(reply.outcome, Outcome::kFailed);
    EXPECT_FALSE(reply.has_result());
  }
}

TEST(KeyClientTest, UnansweredCodesDoNotWaitForTheTimeout) {
  // With a long timeout a wrong wait would show as a stalled test.
  FakeServer server([](FrameBuffer& frame) {
    int32_t code = LoadLeI32(&frame[28]);
    return (code == 4 || code == 104 || code == 110) ? Action::kSilent : Action::kAnswer;
  });
  KeyClient client = Connected(server, 60s);
  // Nothing comes back for a touch, so having sent it already counts as accepted.
  EXPECT_EQ(client.Touch(Family::kCommandSet).status, ReplyStatus::kSent);
  EXPECT_EQ(client.Touch(Family::kLegacy).outcome, Outcome::kAccepted);
  EXPECT_EQ(client.Raw(110, {}).status, ReplyStatus::kSent);
  // The next answer is the echo of this request, not of an earlier one.
  Reply reply = client.Serial(Family::kLegacy);
  EXPECT_EQ(reply.code(), 11);
  // Two touches, one raw request and the serial make four. The count is settled by now, since the
  // server records a request before answering it.
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(KeyClientTest, LogoutWaitsForTheServerToClose) {
  {
    // For a logout the close is the expected end and counts as accepted, whereas a read that meets
    // the same close has failed.
    FakeServer server([](FrameBuffer&) { return Action::kClose; });
    KeyClient client = Connected(server, 60s);
    Reply reply = client.Logout(Family::kLegacy);
    EXPECT_EQ(reply.status, ReplyStatus::kClosed);
    EXPECT_EQ(reply.outcome, Outcome::kAccepted);
    EXPECT_FALSE(client.connected());
  }
  {
    // The connection stays open here, so the logout waits its full 200 ms and then fails.
    FakeServer server([](FrameBuffer&) { return Action::kSilent; });
    KeyClient client = Connected(server, 200ms);
    Reply reply = client.Logout(Family::kCommandSet);
    EXPECT_EQ(reply.status, ReplyStatus::kNoAnswer);
    EXPECT_EQ(reply.outcome, Outcome::kFailed);
  }
}

TEST(KeyClientTest, TooLongWriteIsNotSent) {
  FakeServer server([](FrameBuffer&) { return Action::kAnswer; });
  KeyClient client = Connected(server);
  // Write data starts at offset 40, so 248 bytes make a frame length of 288 and 249 would make
  // 289. The refused write leaves the connection usable, as the second one shows.
  std::vector<uint8_t> data(249);
  EXPECT_EQ(client.Write(Family::kCommandSet, 0, data).status, ReplyStatus::kNotSent);
  data.resize(248);  // fills the frame to its largest length
  EXPECT_EQ(client.Write(Family::kCommandSet, 0, data).status, ReplyStatus::kAnswered);
}

TEST(KeyClientTest, ConnectFailureSaysWhy) {
  // A port that is bound but does not listen refuses connections.
  test::PortHolder bound(test::PortHolder::Mode::kBoundOnly);
  KeyClient client(1s);
  std::string error;
  EXPECT_FALSE(client.Connect("127.0.0.1", bound.port(), &error));
  EXPECT_FALSE(error.empty());
  // A call without a connection reports a status of its own, apart from kNoAnswer and kClosed.
  EXPECT_EQ(client.Serial(Family::kCommandSet).status, ReplyStatus::kNotConnected);
}

}  // namespace
}  // namespace vt
