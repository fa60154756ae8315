// The suite's own guard: a program a test starts never takes a port a
// service on this machine may hold, and never reaches the machine's or the
// user's folders.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/program.h"
#include "tests/support/sandbox.h"
#include "tests/support/temp_dir.h"

namespace vt::test {
namespace {

// Checks the guard that stands between the tests and the machine. The first test passes command
// lines and environments to DefaultPortProblem, which answers with a non-empty text when a port
// must not be taken, and starts none of them. The second builds child environments with
// ChildEnvironment and looks at which source wins for each name, then shows that constructing a
// Program with a refused command records a test failure and leaves it not started.
TEST(SandboxTest, ACommandThatWouldTakeADefaultPortIsRefused) {
  TempDir dir;
  const auto settings = [&dir](const std::string& name, const std::string& text) {
    std::ofstream(dir.File(name)) << text;
    // The temporary stream closes at the end of the statement above, so the text is on disk before
    // the path is handed out.
    return dir.File(name);
  };
  const std::string free = settings("free.conf", "Port=0\nTlsPort=0\n");
  const std::string none = settings("none.conf", "GuardRefusals=5\n");
  const std::string low_bits = settings("low.conf", "Port=0x1135A\n");  // 65536 + 4954
  const std::string tls = settings("tls.conf", "Port=0\nTlsPort=4955\n");
  const std::string http = settings("http.conf", "Port=0\nHttpListen=[::1]:4956\n");
  const std::string vtserverd = "/build/daemon/vtserverd";
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> env;
    bool refused;
  };
  // A settings file that names no port, is missing or never ends is refused, since the ports stay
  // unknown or default. For VTSERVER_SETTINGS given twice the last entry counts: `none` then
  // `free` is accepted. A shell wrapper is looked through, while `unshare -n` gives the program a
  // network of its own, where port 4954 collides with nothing.
  const std::vector<Case> cases = {
      {{vtserverd, "--settings", free, "--emulate-key"}, {}, false},
      {{vtserverd, "--settings", none}, {}, true},
      {{vtserverd, "--settings", low_bits}, {}, true},
      {{vtserverd, "--settings", tls}, {}, true},
      {{vtserverd, "--settings", http}, {}, true},
      {{vtserverd, "--settings", "/dev/zero"}, {}, true},
      {{vtserverd, "--settings", dir.File("missing.conf")}, {}, true},
      {{vtserverd, "--settings", free, "--http", "127.0.0.1:4955"}, {}, true},
      {{vtserverd, "--settings", free, "--http", "127.0.0.1:0"}, {}, false},
      {{vtserverd}, {"VTSERVER_SETTINGS=" + none}, true},
      {{vtserverd}, {"VTSERVER_SETTINGS=" + none, "VTSERVER_SETTINGS=" + free}, false},
      {{vtserverd, "--version"}, {"VTSERVER_SETTINGS=" + none}, false},
      {{"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"", vtserverd, "--settings", none},
       {},
       true},
      {{"/usr/bin/unshare", "-rmn", "--", vtserverd, "--settings", none}, {}, false},
      {{"/build/tools/vtclient", "--port", "4954", "serial"}, {}, true},
      {{"/build/tools/vtclient", "--port", "40000", "serial"}, {}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& word : c.command) shown += word + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(!DefaultPortProblem(c.command, c.env).empty(), c.refused);
  }
}

// The test's own entries win over the sandbox's, which win over this
// process's; every program gets an instance name of its own.
TEST(SandboxTest, ProgramsGetTheSandboxesFoldersUnlessTheTestNamesItsOwn) {
  const auto value = [](const std::vector<std::string>& env, const std::string& name) {
    // Keeps an absent name distinct from one that is set to nothing.
    std::string found = "(none)";
    for (const auto& e : env) {
      // The "=" in the prefix keeps a longer name that starts the same from matching.
      if (e.rfind(name + "=", 0) == 0) {
        // A second entry fails here, because which duplicate a program sees depends on how it
        // reads its environment.
        EXPECT_EQ(found, "(none)") << name << " twice";
        found = e.substr(name.size() + 1);
      }
    }
    return found;
  };
  const std::vector<std::string> parent = {"XDG_CONFIG_HOME=/home/someone/.config",
                                           "VTSERVER_CONTROL=/run/vtserver/control",
                                           "PATH=/usr/bin"};
  const auto first = ChildEnvironment(parent, {"VTSERVER_CONTROL=/tmp/x/control"});
  const auto second = ChildEnvironment(parent, {});
  EXPECT_EQ(value(first, "XDG_CONFIG_HOME"), SandboxDir().File("config"));
  EXPECT_EQ(value(first, "VTSERVER_CONTROL"), "/tmp/x/control");
  EXPECT_EQ(value(second, "VTSERVER_CONTROL"), "");
  EXPECT_EQ(value(second, "PATH"), "/usr/bin");
  // A match at position 0 means the path begins with the sandbox's folder.
  EXPECT_EQ(value(second, "VTSERVER_SETTINGS").rfind(SandboxDir().path(), 0), 0u);
  // Both environments come from the same parent in one process, so the name cannot rest on the
  // process id alone.
  EXPECT_NE(value(first, "VTSERVER_INSTANCE_NAME"), value(second, "VTSERVER_INSTANCE_NAME"));

  // A refused program is not started, and the test that asked fails.
  EXPECT_NONFATAL_FAILURE(
      {
        Program refused(BuildPath("tools/vtclient"), {"--port", "4954", "serial"});
        EXPECT_FALSE(refused.started());
      },
      "not started: vtclient --port 4954");
}

}  // namespace
}  // namespace vt::test
