// Running servers the way an operator does: two servers and their control
// sockets, a lost socket brought back, vtserverctl's health check, and its
// usage errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "tests/e2e/program.h"
#include "tests/support/free_port.h"
#include "tests/support/private_namespace.h"
#include "tests/support/temp_dir.h"

namespace vt::test {
namespace {

constexpr milliseconds kLineWait{10000};

class DeploymentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_path = dir.File("vtserver.conf");
    std::ofstream(settings_path) << "Port=0\n";
    instance_env = "VTSERVER_INSTANCE_NAME=vt-e2e-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  std::unique_ptr<Program> Launch(std::vector<std::string> args,
                                  std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"--settings", settings_path});
    env.push_back(instance_env);
    auto program = std::make_unique<Program>(BuildPath("daemon/vtserverd"), args, env);
    EXPECT_TRUE(program->started());
    return program;
  }

  // The port bound, from the start line; 0 when there is none in time.
  static uint16_t StartedPort(Program& program) {
    auto line = program.WaitForLine("started:", kLineWait);
    std::smatch match;
    if (!line || !std::regex_search(*line, match, std::regex("\\(bound ([0-9]+)\\)"))) return 0;
    return static_cast<uint16_t>(std::stoi(match[1]));
  }

  // vtserverctl's exit status and output.
  static std::pair<int, std::string> Ctl(std::vector<std::string> args,
                                         std::vector<std::string> env = {}) {
    Program program(BuildPath("tools/vtserverctl"), args, env);
    auto status = program.WaitExit(kLineWait);
    return {status.value_or(-1), program.output()};
  }

  TempDir dir;
  std::string settings_path;
  std::string instance_env;
};

// A second server told to use the same control socket leaves the first's
// alone; once it is gone the first still answers; and a socket removed by
// hand comes back with the next SIGHUP.
TEST_F(DeploymentTest, ASecondServerNeverTakesALiveControlSocket) {
  const std::string control = dir.File("run/control");
  auto first = Launch({"--emulate-key", "--control", control});
  ASSERT_NE(StartedPort(*first), 0) << first->output();

  auto second = Launch({"--emulate-key", "--instance", "b"}, {"VTSERVER_CONTROL=" + control});
  ASSERT_TRUE(second->WaitForLine("another server answers on it", kLineWait)) << second->output();
  ASSERT_NE(StartedPort(*second), 0) << second->output();
  second->Signal(SIGTERM);
  EXPECT_EQ(second->WaitExit(kLineWait), 0);
  auto [status, text] = Ctl({"--socket", control, "check"});
  EXPECT_EQ(status, 0) << text;

  ASSERT_EQ(unlink(control.c_str()), 0);
  std::tie(status, text) = Ctl({"--socket", control, "check"});
  EXPECT_EQ(status, 3) << text;
  EXPECT_EQ(text.rfind("down: ", 0), 0u) << text;
  first->Signal(SIGHUP);
  ASSERT_TRUE(first->WaitForLine("opening it again", kLineWait)) << first->output();
  ASSERT_TRUE(first->WaitForLine("control socket", kLineWait)) << first->output();
  std::tie(status, text) = Ctl({"--socket", control, "check"});
  EXPECT_EQ(status, 0) << text;
  first->Signal(SIGTERM);
  EXPECT_EQ(first->WaitExit(kLineWait), 0);
}

// check and status: 0 serving, 1 a path to the key not answering, 3 not
// listening or no server; one line saying why.
TEST_F(DeploymentTest, CheckSaysServingDegradedOrDown) {
  const std::string control = dir.File("control");
  auto [status, text] = Ctl({"--socket", control, "check"});
  EXPECT_EQ(status, 3) << text;
  EXPECT_NE(text.find("down: cannot connect"), std::string::npos) << text;
  std::tie(status, text) = Ctl({"--socket", control, "status"});
  EXPECT_EQ(status, 3) << text;

  {
    auto serving = Launch({"--emulate-key", "--control", control});
    ASSERT_NE(StartedPort(*serving), 0) << serving->output();
    std::tie(status, text) = Ctl({"--socket", control, "check"});
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.rfind("serving: listening on ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  {
    // No key in the device folder: listening, but neither path reaches it.
    const std::string empty = dir.File("no-key");
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    auto degraded = Launch({"--device-dir", empty, "--control", control});
    ASSERT_NE(StartedPort(*degraded), 0) << degraded->output();
    // (Probed before the start line.)
    ASSERT_NE(degraded->output().find("does not reach the key"), std::string::npos);
    std::tie(status, text) = Ctl({"--socket", control, "check"});
    EXPECT_EQ(status, 1) << text;
    EXPECT_EQ(text.rfind("degraded: ", 0), 0u) << text;
    std::tie(status, text) = Ctl({"--socket", control, "status"});
    EXPECT_EQ(status, 1) << text;
  }
  {
    PortHolder taken;
    std::ofstream(settings_path) << "Port=" << taken.port() << "\n";
    auto down = Launch({"--emulate-key", "--control", control});
    ASSERT_TRUE(down->WaitForLine("trying again", kLineWait)) << down->output();
    std::tie(status, text) = Ctl({"--socket", control, "check"});
    EXPECT_EQ(status, 3) << text;
    EXPECT_EQ(text.rfind("down: not listening on port ", 0), 0u) << text;
  }
}

TEST_F(DeploymentTest, SessionIdsAreNumbersAndEachInstanceHasItsOwnSocket) {
  for (const char* id : {"-1", "1x", "", "99999999999999999999"}) {
    SCOPED_TRACE(id);
    auto [status, text] = Ctl({"--socket", dir.File("control"), "disconnect", id});
    EXPECT_EQ(status, 2) << text;
  }
  // The user's own socket first (not root), then the machine's: --instance
  // names the instance's in both. The machine's /run is the test's own here:
  // this machine may run an instance b.
  auto command = InPrivateMachine({BuildPath("tools/vtserverctl"), "--instance", "b", "check"});
  if (!command) GTEST_SKIP() << "no namespaces of the test's own on this machine";
  Program ctl(command->front(), std::vector<std::string>(command->begin() + 1, command->end()));
  EXPECT_EQ(ctl.WaitExit(kLineWait), 3) << ctl.output();
  EXPECT_NE(ctl.output().find("/run/vtserver/b/control"), std::string::npos) << ctl.output();
}

// A demonstration key's code must not face the network: with --emulate-key
// the server binds loopback alone, and the start line says what was bound.
TEST_F(DeploymentTest, AnEmulatedKeyListensOnLoopbackOnly) {
  auto emulated = Launch({"--emulate-key", "--control", ""});
  auto line = emulated->WaitForLine("started:", kLineWait);
  ASSERT_TRUE(line) << emulated->output();
  EXPECT_NE(line->find("listening on 127.0.0.1 only"), std::string::npos) << *line;
  EXPECT_NE(emulated->output().find("emulated key: listening on 127.0.0.1 only"),
            std::string::npos);

  const std::string empty = dir.File("no-key");
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  auto real = Launch({"--device-dir", empty, "--control", "", "--instance",
                      "vt-e2e-" + std::to_string(getpid()) + "-real"});
  line = real->WaitForLine("started:", kLineWait);
  ASSERT_TRUE(line) << real->output();
  EXPECT_NE(line->find("listening on every IPv4 address"), std::string::npos) << *line;
}

// ListenAddress is what is bound, and the start line and vtserverctl say so;
// vtclient reaches an IPv6 address, and the log shows it in its usual form.
TEST_F(DeploymentTest, ListenAddressIsBoundAndVtclientConnectsOverIpv6) {
  std::ofstream(settings_path, std::ios::trunc) << "Port=0\nListenAddress=[::1]\n";
  const std::string control = dir.File("control");
  auto server = Launch({"--emulate-key", "--control", control});
  auto line = server->WaitForLine("started:", kLineWait);
  ASSERT_TRUE(line) << server->output();
  EXPECT_NE(line->find("listening on [::1] only"), std::string::npos) << *line;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(*line, match, std::regex("\\(bound ([0-9]+)\\)"))) << *line;
  const std::string port = match[1];

  const auto vtclient = [&](const std::string& host) {
    Program client(BuildPath("tools/vtclient"),
                   {"--host", host, "--port", port, "login", "six", "DEMO", ",", "serial"},
                   {"VTCLIENT_CODE=1234"});
    return std::make_pair(client.WaitExit(kLineWait).value_or(-1), client.output());
  };
  auto [status, text] = vtclient("::1");
  EXPECT_EQ(status, 0) << text;
  EXPECT_TRUE(server->WaitForLine("session created: ::1 \"six\"", kLineWait)) << server->output();
  std::tie(status, text) = vtclient("127.0.0.1");
  EXPECT_EQ(status, 2) << "not listened on: " << text;
  std::tie(status, text) = Ctl({"--socket", control, "check"});
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("serving: listening on [::1]:" + port), std::string::npos) << text;
}

}  // namespace
}  // namespace vt::test
