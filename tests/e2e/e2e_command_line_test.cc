// The programs' command lines: a usage error exits 2 and names the option or
// word at fault, but never echoes a word that may be a secret; --version
// prints the program's name and version. Needs no server.
#include <gtest/gtest.h>

#include "tests/e2e/program.h"

namespace vt::test {
namespace {

struct Case {
  const char* program;
  std::vector<std::string> args;
  int exit;
  const char* shows;
  const char* never_shows = nullptr;
};

TEST(ProgramCommandLineTest, UsageErrorsAndVersions) {
  const std::vector<Case> cases = {
      {"daemon/vtserverd", {"--version"}, 0, "vtserverd " VT_VERSION},
      {"daemon/vtserverd", {"--settings"}, 2, "--settings"},
      {"daemon/vtserverd", {"--bogus=4321"}, 2, "unknown option --bogus", "4321"},
      {"daemon/vtserverd", {"--emulate-key", "--id", "DEMO", "4321"}, 2, "unexpected", "4321"},
      {"daemon/vtserverd", {"--instance", "a/b"}, 2, "--instance"},
      {"daemon/vtserverd", {"--id", "DEMO"}, 2, "--id requires --emulate-key", "DEMO"},
      {"tools/vtkeyd", {"--version"}, 0, "vtkeyd " VT_VERSION},
      {"tools/vtkeyd", {"--bogus"}, 2, "unknown option --bogus"},
      {"tools/vtkeyd", {"--id", "DEMO", "4321"}, 2, "unexpected", "4321"},
      {"tools/vtkeyd", {"--id", "DEMO", "--mode", "0777"}, 2, "--mode", "DEMO"},
      {"tools/vtclient", {"--version"}, 0, "vtclient " VT_VERSION},
      {"tools/vtclient", {"frob"}, 2, "unknown command \"frob\""},
      {"tools/vtclient", {"serial", ",", "4321"}, 2, "command 2 of the list", "4321"},
      {"tools/vtclient", {"--port"}, 2, "--port"},
      {"tools/vtclient", {"--bogus=4321", "serial"}, 2, "unknown option --bogus", "4321"},
      {"tools/vtserverctl", {"--version"}, 0, "vtserverctl " VT_VERSION},
      {"tools/vtserverctl", {"--bogus", "status"}, 2, "--bogus"},
      {"tools/vtserverctl", {"frob"}, 2, "frob"},
      {"tools/vtserverctl", {"disconnect"}, 2, "ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]));
    Program program(BuildPath(c.program), c.args);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.WaitExit(milliseconds(10000)), c.exit) << program.output();
    EXPECT_NE(program.output().find(c.shows), std::string::npos) << program.output();
    if (c.never_shows != nullptr) {
      EXPECT_EQ(program.output().find(c.never_shows), std::string::npos) << program.output();
    }
  }
}

}  // namespace
}  // namespace vt::test
