// The real program: its own options answered without starting anything;
// started twice on one machine, the second start ends at once, silently and
// successfully, and the first keeps serving; ended by the session (SIGTERM),
// it leaves through the exit step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/app/desktop_app_fixture.h"
#include "tests/e2e/program.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace vt::testing {
namespace {

using std::chrono::seconds;

// A temporary settings file on a free port, and an environment that keeps the
// program's per-user files, runtime folder and instance lock to this test.
class VtserverProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir.File("vtserver.conf")) << "Port=" << port << "\n";
    std::string runtime = dir.File("runtime");
    mkdir(runtime.c_str(), 0700);
    env = {"QT_QPA_PLATFORM=offscreen",
           "VTSERVER_SETTINGS=" + dir.File("vtserver.conf"),
           "VTSERVER_DEVICE_DIR=" + dir.File("dev"),
           "VTSERVER_INSTANCE_NAME=" + UniqueInstanceName(),
           "XDG_CONFIG_HOME=" + dir.File("config"),
           "XDG_RUNTIME_DIR=" + runtime};
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " (is VT_BUILD_DIR set?)";
  }

  vt::test::TempDir dir;
  std::vector<std::string> env;  // the programs' own, over the sandbox's
  uint16_t port = vt::test::FreePort();
  const std::string program = vt::test::BuildPath("app/vtserver");
};

TEST_F(VtserverProgramTest, HelpVersionAndUsageErrorsStartNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output_has;
  };
  // Help and version are answered before Qt starts: a platform that does not
  // exist would end the program otherwise.
  const Case kCases[] = {
      {{"-platform", "none", "--help"}, 0, "Usage: vtserver [OPTION]... [FILE]"},
      {{"--version"}, 0, "vtserver 2."},
      {{"--bogus"}, 2, "unknown option '--bogus'"},
      {{"a.vts", "b.vts"}, 2, "'b.vts'"},
  };
  for (const Case& c : kCases) {
    vt::test::Program run(program, c.args, env);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.WaitExit(seconds(30)), c.status) << c.args.back();
    EXPECT_NE(run.output().find(c.output_has), std::string::npos) << run.output();
    EXPECT_FALSE(vt::test::LoopbackClient().Connect(port)) << "nothing may listen";
  }
}

TEST_F(VtserverProgramTest, SecondStartEndsSilentlyAndTheFirstKeepsServing) {
  vt::test::Program first(program, {}, env);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(vt::test::WaitFor([&] { return vt::test::LoopbackClient().Connect(port); },
                                std::chrono::seconds(30)))
      << first.output();

  vt::test::Program second(program, {}, env);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.WaitExit(seconds(30)), 0);
  EXPECT_EQ(second.output(), "");

  EXPECT_TRUE(vt::test::LoopbackClient().Connect(port)) << "the first instance stopped serving";
  first.Signal(SIGTERM);
  first.WaitExit(seconds(10));
}

TEST_F(VtserverProgramTest, SessionEndRunsTheExitStep) {
  std::string document = dir.File("served.vts");
  std::ofstream(document) << "";

  // The document on the command line enters the recent-file list, which only
  // the exit step saves.
  vt::test::Program server(program, {document}, env);
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(vt::test::WaitFor([&] { return vt::test::LoopbackClient().Connect(port); },
                                std::chrono::seconds(30)))
      << server.output();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(seconds(30)), 0) << server.output();

  std::ifstream profile(dir.File("config/Local AppWizard-Generated Applications/VTServer.conf"));
  std::string text((std::istreambuf_iterator<char>(profile)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("File1=" + document), std::string::npos) << text;
}

}  // namespace
}  // namespace vt::testing
