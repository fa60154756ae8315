// vtserverd as a program: start, reload on SIGHUP, stop on SIGTERM, one
// instance per lock name (and named instances beside each other), and a port
// that is taken.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <thread>
#include <tuple>

#include "tests/e2e/file_logged_daemon.h"
#include "tests/e2e/program.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_client.h"
#include "tests/support/private_namespace.h"
#include "tests/support/request_fields.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace vt::test {
namespace {

constexpr milliseconds kLineWait{10000};

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_path = dir.File("vtserver.conf");
    instance_env = "VTSERVER_INSTANCE_NAME=vt-e2e-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  void SetPort(uint32_t port) { std::ofstream(settings_path) << "Port=" << port << "\n"; }

  std::unique_ptr<Program> Launch(std::vector<std::string> extra_args = {}) {
    std::vector<std::string> args{"--settings", settings_path};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    auto program = std::make_unique<Program>(BuildPath("daemon/vtserverd"), args,
                                             std::vector<std::string>{instance_env});
    EXPECT_TRUE(program->started());
    return program;
  }

  // The port bound, from a start line; 0 when there is none in time.
  static uint16_t StartedPort(Program& program) {
    auto line = program.WaitForLine("started:", kLineWait);
    if (!line) return 0;
    std::smatch match;
    if (std::regex_search(*line, match, std::regex("\\(bound ([0-9]+)\\)")) ||
        std::regex_search(*line, match, std::regex("port ([0-9]+)"))) {
      return static_cast<uint16_t>(std::stoi(match[1]));
    }
    return 0;
  }

  TempDir dir;
  std::string settings_path;
  std::string instance_env;
};

TEST_F(DaemonTest, StartsReloadsOnHangupAndStopsOnTerm) {
  SetPort(0);
  auto daemon = Launch();
  uint16_t port = StartedPort(*daemon);
  ASSERT_NE(port, 0) << daemon->output();

  LoopbackClient client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(daemon->WaitForLine("connection accepted: 127.0.0.1:", kLineWait));
  // A session command from a connection without a session goes unanswered.
  ASSERT_TRUE(client.Send(BuildFrame(105)));
  EXPECT_TRUE(client.StaysSilent(milliseconds(200)));

  // SIGHUP reads the settings again: the port is the same, the connection stays.
  daemon->Signal(SIGHUP);
  ASSERT_TRUE(daemon->WaitForLine("reloaded: settings applied", kLineWait)) << daemon->output();
  LoopbackClient after(port);
  EXPECT_TRUE(after.connected());
  EXPECT_TRUE(client.StaysSilent(milliseconds(200)));
  EXPECT_EQ(daemon->output().find("connection closed"), std::string::npos) << daemon->output();

  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->WaitExit(kLineWait), 0) << daemon->output();
}

TEST_F(DaemonTest, SecondInstanceIsRefusedAtOnce) {
  SetPort(0);
  auto first = Launch();
  ASSERT_NE(StartedPort(*first), 0) << first->output();
  auto second = Launch();
  auto status = second->WaitExit(kLineWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(second->output().find("already running"), std::string::npos) << second->output();
  first->Signal(SIGINT);
  EXPECT_EQ(first->WaitExit(kLineWait), 0);
}

// One server per key: named instances run side by side, each excluding only
// a second server of its own name.
TEST_F(DaemonTest, NamedInstancesRunSideBySide) {
  SetPort(0);
  const std::string tag = "e2e-" + std::to_string(getpid());
  auto a = Launch({"--instance", tag + "-a"});
  auto b = Launch({"--instance", tag + "-b"});
  ASSERT_NE(StartedPort(*a), 0) << a->output();
  ASSERT_NE(StartedPort(*b), 0) << b->output();
  auto second_a = Launch({"--instance", tag + "-a"});
  EXPECT_EQ(second_a->WaitExit(kLineWait), 1);
  EXPECT_NE(second_a->output().find("already running"), std::string::npos) << second_a->output();
  for (auto* daemon : {a.get(), b.get()}) {
    daemon->Signal(SIGTERM);
    EXPECT_EQ(daemon->WaitExit(kLineWait), 0) << daemon->output();
  }
}

TEST_F(DaemonTest, TakenPortIsLoggedAndAHangupAfterItIsFreedListens) {
  auto holder = std::make_unique<PortHolder>();
  uint16_t taken = holder->port();
  SetPort(taken);
  auto daemon = Launch();
  auto failed = daemon->WaitForLine("listening failed on port " + std::to_string(taken), kLineWait);
  ASSERT_TRUE(failed) << daemon->output();
  EXPECT_NE(failed->find("Address already in use"), std::string::npos);

  holder.reset();
  daemon->Signal(SIGHUP);
  EXPECT_EQ(StartedPort(*daemon), taken) << daemon->output();
  LoopbackClient client(taken);
  EXPECT_TRUE(client.connected());
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->WaitExit(kLineWait), 0);
}

// A settings path that is no settings file used to hang the start (a FIFO
// waits in open) or eat memory without end (/dev/zero), deaf to SIGTERM. Now
// the server says so, goes on with the defaults and stops when told. With
// the defaults it listens on 4954: in a network of its own.
TEST_F(DaemonTest, SettingsPathThatIsNoFileIsWarnedAboutAndTheServerRuns) {
  const std::string fifo = dir.File("fifo.conf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), fifo}) {
    SCOPED_TRACE(path);
    auto command = InPrivateMachine({BuildPath("daemon/vtserverd"), "--settings", path});
    if (!command) GTEST_SKIP() << "no namespaces of the test's own on this machine";
    auto daemon = std::make_unique<Program>(
        command->front(), std::vector<std::string>(command->begin() + 1, command->end()),
        std::vector<std::string>{instance_env});
    EXPECT_TRUE(daemon->WaitForLine("is not a regular file", kLineWait)) << daemon->output();
    EXPECT_TRUE(daemon->WaitForLine("port 4954", kLineWait)) << daemon->output();
    daemon->Signal(SIGTERM);
    EXPECT_EQ(daemon->WaitExit(kLineWait), 0) << daemon->output();
    // Said once: the store's warning, not a second line from the settings check.
    const std::string log = daemon->output();
    const size_t first = log.find("every value takes its default");
    EXPECT_EQ(log.find("every value takes its default", first + 1), std::string::npos) << log;
  }
}

TEST_F(DaemonTest, CodeOnTheCommandLineStillWorksWithAWarningThatNeverShowsIt) {
  SetPort(0);
  auto daemon = Launch({"--emulate-key", "--id", "E2E", "--code", "31337"});
  ASSERT_NE(StartedPort(*daemon), 0) << daemon->output();
  EXPECT_NE(daemon->output().find("VTKEY_CODE or in a file read with --code-file"),
            std::string::npos)
      << daemon->output();
  EXPECT_EQ(daemon->output().find("31337"), std::string::npos) << daemon->output();
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->WaitExit(kLineWait), 0);
}

// Under a descriptor limit of 256, 400 connections that never log in (and
// reconnect as soon as they are closed) no longer lock new clients out: the
// connections without a session are capped at a quarter of the limit, and
// the one silent longest makes room.
TEST_F(DaemonTest, NewClientsLogInWhileSilentConnectionsTryToHoldEveryDescriptor) {
  // 200 machines, played over loopback.
  std::ofstream(settings_path) << "Port=0\nGuardLoopbackOneSource=0\n";
  FileLoggedDaemon server(settings_path, dir.File("vtserverd.log"), {instance_env},
                          "ulimit -n 256 && ");
  Program& daemon = server.program();
  ASSERT_TRUE(daemon.started());
  std::string text;
  const uint16_t port = server.WaitForBoundPort(kLineWait, &text);
  ASSERT_NE(port, 0) << text;
  EXPECT_NE(text.find("descriptor limit 256"), std::string::npos) << text;

  std::atomic<bool> stop{false};
  std::atomic<int> reconnects{0};
  std::thread holder([&] {
    // From 200 addresses, two each: under the cap per address, over the cap in all.
    std::vector<LoopbackClient> silent(400);
    for (size_t i = 0; i < silent.size(); ++i) {
      silent[i].set_source(0x7F000100u + static_cast<uint32_t>(i % 200));
    }
    while (!stop) {
      for (LoopbackClient& c : silent) {
        if (stop) break;
        pollfd watch{c.fd(), POLLIN, 0};
        if (c.connected() && poll(&watch, 1, 0) == 0) continue;
        c.Connect(port);  // closed by the server, or never opened: take the room again
        ++reconnects;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
  });
  // Every holder connection made once: the server is at its limit from here on.
  EXPECT_TRUE(WaitFor([&] { return reconnects.load() >= 400; }, kLineWait));

  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    LoopbackClient client;
    ASSERT_TRUE(WaitFor([&] { return client.Connect(port); }, kLineWait));
    ASSERT_TRUE(client.Send(BuildFrame(100, LoginFields("new" + std::to_string(i)))));
    auto login = client.ReadFrame(kLineWait);
    ASSERT_TRUE(login.has_value()) << "locked out";
    EXPECT_EQ(LoadLeI32(login->data() + 32), 0);
    ASSERT_TRUE(client.Send(BuildFrame(111)));
    EXPECT_TRUE(client.ReadFrame(kLineWait).has_value());
  }
  stop = true;
  holder.join();
  EXPECT_GT(reconnects.load(), 400) << "the server made room by closing silent connections";
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitExit(kLineWait), 0);
  EXPECT_NE(server.Log().find("too many connections without a session"), std::string::npos);
}

// What an operator sees: a settings problem at warning, the key per path,
// and vtserverctl over the control socket. (The control channel itself is
// tested against an in-process server; this is the programs together.)
TEST_F(DaemonTest, OperatorSeesSettingsProblemsAndReachesTheControlSocket) {
  std::ofstream(settings_path) << "Port=0\nProt=4955\n";
  const std::string control = dir.File("control");
  auto daemon = Launch({"--emulate-key", "--control", control});
  ASSERT_NE(StartedPort(*daemon), 0) << daemon->output();
  for (const char* line :
       {"<4>vtserverd: settings: " /* then the path */, ":2: Prot is not a setting anything reads",
        "<5>vtserverd: key: the driver port reaches the key", "<5>vtserverd: started:"}) {
    EXPECT_NE(daemon->output().find(line), std::string::npos) << line << daemon->output();
  }
  auto ctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", control});
    Program program(BuildPath("tools/vtserverctl"), args);
    auto status = program.WaitExit(kLineWait);
    return std::make_pair(status.value_or(-1), program.output());
  };
  auto [status, text] = ctl({"--json", "status"});
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("\"listening\": true"), std::string::npos) << text;
  std::tie(status, text) = ctl({"sessions"});
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("(no sessions)"), std::string::npos) << text;
  std::tie(status, text) = ctl({"disconnect", "7"});
  EXPECT_EQ(status, 1) << text;
  EXPECT_NE(text.find("no session with id 7"), std::string::npos) << text;
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->WaitExit(kLineWait), 0);
}

// Every value the server cannot use is one warning at start, with its line,
// never a second line from the reader; --check-config counts the same
// problems and exits 1 for them.
TEST_F(DaemonTest, EachSettingsProblemIsOneWarningAndFailsTheCheck) {
  std::ofstream(settings_path) << "Port=0\nGuardWindow=abc\nAllowFrom=10.0.0.0/33\n"
                                  "GuardRefusals=0\n";
  auto daemon = Launch({"--emulate-key", "--control", ""});
  ASSERT_NE(StartedPort(*daemon), 0) << daemon->output();
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->WaitExit(kLineWait), 0);
  const std::string log = daemon->output();
  for (const char* problem : {":2: GuardWindow=abc is not a 32-bit number",
                              ":3: AllowFrom: '10.0.0.0/33' is not a network",
                              ":3: AllowFrom has no readable network; no one may connect",
                              ":4: GuardRefusals=0 turns the login guard off"}) {
    SCOPED_TRACE(problem);
    const size_t at = log.find(problem);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.rfind("<4>vtserverd: settings: ", at), log.rfind('\n', at) + 1) << log;
  }
  for (const char* name : {"GuardWindow", "'10.0.0.0/33'", "readable network", "GuardRefusals"}) {
    const size_t first = log.find(name);
    EXPECT_EQ(log.find(name, first + 1), std::string::npos) << name << " twice:\n" << log;
  }

  Program check(BuildPath("daemon/vtserverd"),
                {"--check-config", "--settings", settings_path, "--emulate-key", "--control", ""});
  EXPECT_EQ(check.WaitExit(kLineWait), 1) << check.output();
  EXPECT_NE(check.output().find("4 problems:"), std::string::npos) << check.output();
  EXPECT_NE(check.output().find(":3: AllowFrom: '10.0.0.0/33' is not a network; skipped"),
            std::string::npos)
      << check.output();
  // What would be listened on: an emulated key's loopback, unless told otherwise.
  EXPECT_NE(check.output().find("listening on:   127.0.0.1 only"), std::string::npos)
      << check.output();
}

// With too few descriptors for the event loop the start must fail with exit
// status 1, not end in an uncaught exception. (Under the sanitizers their
// runtime may itself stop the process with status 1 when out of descriptors;
// a signal is wrong either way.)
TEST_F(DaemonTest, TooFewDescriptorsForTheLoopExitWithStatusOne) {
  SetPort(0);
  for (int limit : {5, 6, 7}) {
    SCOPED_TRACE(limit);
    Program daemon("/bin/sh",
                   {"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                    BuildPath("daemon/vtserverd"), "--settings", settings_path, "--emulate-key"},
                   {instance_env});
    ASSERT_TRUE(daemon.started());
    EXPECT_EQ(daemon.WaitExit(kLineWait), 1) << daemon.output();
  }
}

}  // namespace
}  // namespace vt::test
