// vtserverctl as operators type it: options before or after the command,
// `check` as JSON, and a user the server does not let in told so (and which
// group to ask for) rather than that the server is down.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/e2e/program.h"
#include "tests/support/temp_dir.h"

namespace vt::test {
namespace {

constexpr milliseconds kWait{10000};

// A control socket that answers every request with one fixed line, on a
// thread of its own, until destroyed.
class FixedAnswerPeer {
 public:
  FixedAnswerPeer(const std::string& path, std::string answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd watch{fd_, POLLIN, 0};
        if (poll(&watch, 1, 50) <= 0) continue;
        const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        char request[4096];
        if (recv(peer, request, sizeof request, 0) > 0) {
          (void)!send(peer, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        }
        close(peer);
      }
    });
  }
  ~FixedAnswerPeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }

 private:
  std::string answer_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct CtlRun {
  int status;
  std::string output;
};

CtlRun Ctl(const std::vector<std::string>& args) {
  Program program(BuildPath("tools/vtserverctl"), args);
  const auto status = program.WaitExit(kWait);
  return {status.value_or(-1), program.output()};
}

nlohmann::json Json(const std::string& text) {
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

TEST(VtserverctlTest, OptionsGoBeforeOrAfterTheCommandAndCheckSpeaksJson) {
  TempDir dir;
  const std::string settings = dir.File("vtserver.conf");
  const std::string control = dir.File("control");
  std::ofstream(settings) << "Port=0\n";
  Program server(BuildPath("daemon/vtserverd"),
                 {"--settings", settings, "--emulate-key", "--control", control});
  ASSERT_TRUE(server.WaitForLine("started:", kWait)) << server.output();

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--socket", control, "--json", "status"},
        {"status", "--json", "--socket", control},
        {"--socket", control, "status", "--json"}}) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    const CtlRun run = Ctl(args);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Json(run.output)["server"]["listening"], true) << run.output;
  }
  const CtlRun check = Ctl({"check", "--json", "--socket", control});
  EXPECT_EQ(check.status, 0) << check.output;
  const nlohmann::json said = Json(check.output);
  EXPECT_EQ(said["state"], "serving") << check.output;
  EXPECT_EQ(said["line"].get<std::string>().rfind("serving: listening on ", 0), 0u);
  EXPECT_EQ("serving: " + said["reason"].get<std::string>(), said["line"]);
  const CtlRun text = Ctl({"--socket", control, "check"});
  EXPECT_EQ(text.output, said["line"].get<std::string>() + "\n");
  EXPECT_EQ(Ctl({"sessions", "--socket", control, "--timeout", "5"}).status, 0);

  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(kWait), 0);
  const CtlRun down = Ctl({"check", "--socket", control, "--json"});
  EXPECT_EQ(down.status, 3) << down.output;
  EXPECT_EQ(Json(down.output)["state"], "down") << down.output;
}

// Refused by the server, or by the socket's permissions: exit status 4 and
// the group to ask for, for check (text and JSON) and for any command.
TEST(VtserverctlTest, AUserTheServerDoesNotLetInIsToldWhichGroupToAskFor) {
  TempDir dir;
  const std::string control = dir.File("control");
  FixedAnswerPeer refusing(control,
                           "{\"ok\":false,\"error\":\"not allowed: root, the server's user or "
                           "group vtserver-admin may ask\"}\n");
  const CtlRun check = Ctl({"--socket", control, "check"});
  EXPECT_EQ(check.status, 4) << check.output;
  EXPECT_EQ(check.output.rfind("not allowed: ", 0), 0u) << check.output;
  EXPECT_NE(check.output.find("add you to the group vtserver-admin"), std::string::npos);
  const CtlRun json = Ctl({"check", "--socket", control, "--json"});
  EXPECT_EQ(json.status, 4) << json.output;
  EXPECT_EQ(Json(json.output)["state"], "not_allowed") << json.output;
  for (const char* command : {"status", "sessions", "metrics"}) {
    SCOPED_TRACE(command);
    const CtlRun run = Ctl({command, "--socket", control});
    EXPECT_EQ(run.status, 4) << run.output;
    EXPECT_NE(run.output.find("vtserver-admin"), std::string::npos) << run.output;
  }
}

TEST(VtserverctlTest, ASocketThisUserMayNotOpenIsNotAllowedNotDown) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run vtserverctl as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string control = dir.File("control");
  FixedAnswerPeer server(control, "{\"ok\":true}\n");
  ASSERT_EQ(chmod(control.c_str(), 0600), 0);
  Program ctl("/usr/bin/setpriv",
              {"--reuid=65534", "--regid=65534", "--clear-groups", BuildPath("tools/vtserverctl"),
               "--socket", control, "check", "--json"});
  ASSERT_EQ(ctl.WaitExit(kWait), 4) << ctl.output();
  const nlohmann::json said = Json(ctl.output());
  EXPECT_EQ(said["state"], "not_allowed") << ctl.output();
  EXPECT_NE(said["reason"].get<std::string>().find("Permission denied"), std::string::npos);
}

}  // namespace
}  // namespace vt::test
