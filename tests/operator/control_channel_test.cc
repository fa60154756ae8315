// The control channel over its real socket, with a stand-in handler: line
// framing, errors that leave the channel up, the bounds, and who may connect.
#include "operator/control_channel.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "tests/support/control_client.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"

namespace vt {
namespace {

using json = nlohmann::ordered_json;
using std::chrono::milliseconds;

class ControlChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(channel.Open(path), 0); }

  // Runs the loop until a round finds nothing to do: what a client wrote
  // to the socket is readable when its write returns.
  void Settle() {
    for (int round = 0; round < 100 && loop.RunOnce(0) > 0; ++round) {
    }
  }
  // Moves the loop's clock on and runs what became due.
  void Advance(milliseconds step) {
    Settle();
    clock.Advance(step);
    Settle();
  }

  test::ControlTestClient Client() {
    return test::ControlTestClient(path, [this] { loop.RunOnce(10); });
  }

  test::TempDir dir;
  std::string path = dir.File("ctl/control");  // the folder is created
  test::ManualClock clock;                     // the deadline and idle timers
  EventLoop loop{clock};
  ControlChannel channel{loop,
                         [this](const json& request) {
                           json answer = {{"ok", true}, {"echo", request.at("command")}};
                           // Far more than the socket buffers hold.
                           if (request.at("command") == "big")
                             answer["pad"] = std::string(1 << 20, 'x');
                           return answer;
                         },
                         ControlLimits{.max_clients = 3,
                                       .max_request = 256,
                                       .deadline = milliseconds(200),
                                       .idle = milliseconds(60000)}};
};

TEST_F(ControlChannelTest, EveryLineGetsOneAnswerAndErrorsLeaveTheChannelUp) {
  auto client = Client();
  ASSERT_GE(client.fd(), 0);
  struct Case {
    const char* request;
    const char* answer;  // the start of the answer line
  };
  const Case cases[] = {
      {"{\"command\":\"a\"}\n", R"({"ok":true,"echo":"a"})"},
      {"{\"command\":\n", R"({"ok":false,"error":"malformed request: )"},
      {"[1,2]\n", R"({"ok":false,"error":"a request is one JSON object on one line"})"},
      {"{}\n", R"({"ok":false,"error":"malformed request: )"},       // the handler's .at() throws
      {"\n\n{\"command\":\"b\"}\r\n", R"({"ok":true,"echo":"b"})"},  // blank lines are skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_TRUE(client.Send(c.request));
    EXPECT_EQ(client.ReadLine().rfind(c.answer, 0), 0u);
  }
  // Two requests in one write: two answers, in order.
  ASSERT_TRUE(client.Send("{\"command\":\"c\"}\n{\"command\":\"d\"}\n"));
  EXPECT_EQ(client.ReadLine(), R"({"ok":true,"echo":"c"})");
  EXPECT_EQ(client.ReadLine(), R"({"ok":true,"echo":"d"})");
}

TEST_F(ControlChannelTest, ATooLongRequestGetsAnErrorAndTheConnectionEnds) {
  auto client = Client();
  ASSERT_TRUE(client.Send(std::string(300, ' ')));
  EXPECT_EQ(client.ReadLine(), R"({"ok":false,"error":"request longer than 256 bytes"})");
  EXPECT_EQ(client.ReadLine(), "");  // closed
  EXPECT_EQ(Client().Ask(R"({"command":"a"})"), R"({"ok":true,"echo":"a"})");
}

TEST_F(ControlChannelTest, AClientThatStopsReadingHoldsOneAnswerAndIsCutOffAtTheDeadline) {
  auto stalled = Client();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(stalled.Send("{\"command\":\"big\"}\n"));
  // Another client is answered while the first sits on its answer.
  EXPECT_EQ(Client().Ask(R"({"command":"a"})"), R"({"ok":true,"echo":"a"})");
  Advance(milliseconds(199));
  EXPECT_EQ(channel.ClientCount(), 1u);
  Advance(milliseconds(1));
  EXPECT_EQ(channel.ClientCount(), 0u);
}

TEST_F(ControlChannelTest, AnIdleClientIsClosedAfterTheIdleLimitAndAnswersRestartIt) {
  auto client = Client();
  Advance(milliseconds(59999));
  EXPECT_EQ(client.Ask(R"({"command":"a"})"), R"({"ok":true,"echo":"a"})");
  Advance(milliseconds(59999));
  EXPECT_EQ(channel.ClientCount(), 1u);
  Advance(milliseconds(1));
  EXPECT_EQ(channel.ClientCount(), 0u);
  EXPECT_EQ(client.ReadLine(), "");  // closed
}

TEST_F(ControlChannelTest, ClientsAboveTheLimitAreToldSoAndClosed) {
  std::vector<std::unique_ptr<test::ControlTestClient>> clients;
  for (size_t i = 0; i < 3; ++i) {
    clients.push_back(
        std::make_unique<test::ControlTestClient>(path, [this] { loop.RunOnce(10); }));
    Settle();
    ASSERT_EQ(channel.ClientCount(), i + 1);
  }
  EXPECT_EQ(Client().ReadLine(), R"({"ok":false,"error":"too many control clients"})");
}

TEST_F(ControlChannelTest, OnlyOwnerAndGroupMayConnect) {
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try as another user";
  // As a user outside the owner and the group, connecting is refused.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    test::ControlTestClient client(path, [] {});
    _exit(client.fd() < 0 && client.error() == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ControlChannelTest, AStaleSocketIsReplacedButNoOtherFileAndCloseRemovesOnlyItsOwn) {
  channel.Close();
  EXPECT_NE(access(path.c_str(), F_OK), 0);

  // A socket left behind by a run that was killed.
  ASSERT_EQ(channel.Open(path), 0);
  ControlChannel second(loop, [](const json&) { return json::object(); });
  EXPECT_EQ(second.Open(path), 0);
  EXPECT_GE(test::ControlTestClient(path, [] {}).fd(), 0);
  channel.Close();  // the file is second's now: it stays
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  second.Close();

  std::ofstream(path) << "not a socket";
  EXPECT_EQ(channel.Open(path), EEXIST);
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "not a socket");
}

}  // namespace
}  // namespace vt
