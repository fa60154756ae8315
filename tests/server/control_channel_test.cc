// The control channel over its real socket, with a stand-in handler: line
// framing, errors that leave the channel up, the bounds, and who may connect.
#include "server/control_channel.h"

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

#include "tests/e2e/e2e_util.h"

namespace vt {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A blocking client of the channel's socket; -1 when it could not connect.
int Connect(const std::string& path, int* error = nullptr) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (error != nullptr) *error = errno;
    close(fd);
    return -1;
  }
  return fd;
}

class ControlChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(channel.Open(path), 0); }

  // Runs the loop until `done` holds or five seconds pass.
  template <typename Done>
  bool RunUntil(Done done) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (steady_clock::now() > deadline) return false;
      loop.RunOnce(10);
    }
    return true;
  }

  static bool Readable(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, 0) == 1;
  }

  // The next line from `fd`, running the loop while it is not there; "" at
  // the end of the stream or after five seconds.
  std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    while (RunUntil([&] { return Readable(fd); }) && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  std::string Ask(int fd, const std::string& request) {
    EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    return ReadLine(fd);
  }

  test::TempDir dir;
  std::string path = dir.File("ctl/control");  // the folder is created
  EventLoop loop;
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
  int fd = Connect(path);
  ASSERT_GE(fd, 0);
  struct Case {
    const char* request;
    const char* answer;  // the start of the answer line
  };
  const Case cases[] = {
      {"{\"command\":\"a\"}\n", R"({"echo":"a","ok":true})"},
      {"{\"command\":\n", R"({"error":"malformed request: )"},
      {"[1,2]\n", R"({"error":"a request is one JSON object on one line","ok":false})"},
      {"{}\n", R"({"error":"malformed request: )"},                  // the handler's .at() throws
      {"\n\n{\"command\":\"b\"}\r\n", R"({"echo":"b","ok":true})"},  // blank lines are skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Ask(fd, c.request).rfind(c.answer, 0), 0u);
  }
  // Two requests in one write: two answers, in order.
  EXPECT_EQ(Ask(fd, "{\"command\":\"c\"}\n{\"command\":\"d\"}\n"), R"({"echo":"c","ok":true})");
  EXPECT_EQ(ReadLine(fd), R"({"echo":"d","ok":true})");
  close(fd);
}

TEST_F(ControlChannelTest, ATooLongRequestGetsAnErrorAndTheConnectionEnds) {
  int fd = Connect(path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Ask(fd, std::string(300, ' ')),
            R"({"error":"request longer than 256 bytes","ok":false})");
  EXPECT_EQ(ReadLine(fd), "");  // closed
  close(fd);
  int next = Connect(path);
  EXPECT_EQ(Ask(next, "{\"command\":\"a\"}\n"), R"({"echo":"a","ok":true})");
  close(next);
}

TEST_F(ControlChannelTest, AClientThatStopsReadingHoldsOneAnswerAndIsCutOffAtTheDeadline) {
  int stalled = Connect(path);
  ASSERT_GE(stalled, 0);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(write(stalled, "{\"command\":\"big\"}\n", 18), 18);
  }
  // Another client is answered while the first sits on its answer.
  int other = Connect(path);
  EXPECT_EQ(Ask(other, "{\"command\":\"a\"}\n"), R"({"echo":"a","ok":true})");
  EXPECT_TRUE(RunUntil([&] { return channel.ClientCount() == 1; }));
  close(stalled);
  close(other);
}

TEST_F(ControlChannelTest, ClientsAboveTheLimitAreToldSoAndClosed) {
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    fds.push_back(Connect(path));
    ASSERT_TRUE(RunUntil([&] { return channel.ClientCount() == fds.size(); }));
  }
  int extra = Connect(path);
  EXPECT_EQ(ReadLine(extra), R"({"error":"too many control clients","ok":false})");
  close(extra);
  for (int fd : fds) close(fd);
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
    int error = 0;
    int fd = Connect(path, &error);
    _exit(fd < 0 && error == EACCES ? 0 : 1);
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
  int fd = Connect(path);
  EXPECT_GE(fd, 0);
  close(fd);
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
