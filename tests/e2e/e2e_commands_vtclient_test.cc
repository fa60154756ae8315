// vtclient as a program against vtserverd and vtkeyd: exit statuses, readable
// and JSON lines, where the access code comes from, and that no secret shows.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_commands_rig.h"

namespace vt::test {
namespace {

// Each run starts the vtclient binary as its own process against the rig's live server and is
// judged from outside, by exit status and printed text. The fixture's helper puts the rig's port
// in front of the arguments, waits for the exit, drains the output, checks that neither credential
// shows, and hands back the result for the test to inspect. The fixture tests are skipped or fail
// in SetUp when the rig is not up; the help test runs without a rig.
struct ProgramRun {
  std::optional<int> exit;
  std::string output;  // stdout and stderr
  // A final newline adds no empty line, but a blank line in between counts. Anything on stderr
  // counts too, so a stray warning breaks the line totals the tests assert.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

class E2eVtclientTest : public ::testing::Test {
 protected:
  // A skip or fatal failure in SetUp keeps the test body from running, so no test uses port 0.
  void SetUp() override { VT_START_COMMAND_RIG(rig_); }

  ProgramRun Vtclient(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {"--port", std::to_string(rig_.port())});
    Program program(BuildPath("tools/vtclient"), args, env);
    ProgramRun run;
    run.exit = program.WaitExit(milliseconds(20000));
    // Must stay between WaitExit and output(): text printed just before the exit may still be
    // unread.
    program.WaitForLine("\x01 never printed", milliseconds(2000));  // drains to the end
    run.output = program.output();
    // Neither secret ever shows, whatever the run did.
    EXPECT_EQ(run.output.find(kRigId), std::string::npos) << run.output;
    // EXPECT rather than ASSERT, whose bare return does not compile in a function that returns a
    // value.
    EXPECT_EQ(run.output.find(std::to_string(kRigCode)), std::string::npos) << run.output;
    return run;
  }

  // The temporary stream closes at the end of its statement, so the content is on disk before
  // vtclient opens the path. A second call overwrites the same file.
  std::string CodeFile(const std::string& content) {
    std::string path = rig_.File("code");
    std::ofstream(path) << content;
    return path;
  }

  const std::string kCodeEnv = "VTCLIENT_CODE=" + std::to_string(kRigCode);
  CommandRig rig_;
};

TEST_F(E2eVtclientTest, SequenceOverOneConnectionExitsZero) {
  // A comma ends a command either as its own argument or attached to the last one, as in "0a0b,".
  ProgramRun run =
      Vtclient({"login", "cli", kRigId,   ",", "write", "200", "0a0b,", "legacy.read",      "200",
                "2",     ",",   "status", ",", "crypt", "1",   "2",     "0011223344556677", ",",
                "touch", ",",   "check",  ",", "logout"},
               {kCodeEnv});
  EXPECT_EQ(run.exit, 0) << run.output;
  std::vector<std::string> lines = run.Lines();
  // One line per command, also for touch and logout, which get no answer. Fatal, because the
  // checks below index up to lines[7].
  ASSERT_EQ(lines.size(), 8u) << run.output;
  EXPECT_NE(lines[0].find("accepted, answer 101, result 0"), std::string::npos) << lines[0];
  // The prefix picks the family for this command alone: code 5 instead of 105, reading back what
  // the command-set write stored.
  EXPECT_NE(lines[2].find("legacy 5"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("data 0a0b"), std::string::npos) << lines[2];
  // Device status in the upper bits, session count in the low byte: 3 * 256 + 1 = 769.
  EXPECT_NE(lines[3].find("result 769 (device status 3, 1 sessions)"), std::string::npos)
      << lines[3];
  EXPECT_NE(lines[5].find("sent"), std::string::npos) << lines[5];
  EXPECT_NE(lines[7].find("connection closed"), std::string::npos) << lines[7];
}

TEST_F(E2eVtclientTest, JsonLinesWithTheCodeFromAFile) {
  // The code comes from the file alone, with blanks and a newline around it; its digits must match
  // kRigCode. --legacy changes the default family, which "command." overrides for the last
  // command.
  ProgramRun run = Vtclient({"--json", "--legacy", "--code-file", CodeFile(" 4711 \n"), "login",
                             "js", kRigId, ",", "serial", ",", "command.random", "5"});
  EXPECT_EQ(run.exit, 0) << run.output;
  std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 3u) << run.output;
  std::vector<nlohmann::json> objects;
  for (const std::string& line : lines) objects.push_back(nlohmann::json::parse(line));
  EXPECT_EQ(objects[0]["command"], "login");
  EXPECT_EQ(objects[0]["family"], "legacy");
  EXPECT_EQ(objects[0]["code"], 0);
  EXPECT_EQ(objects[0]["name"], "js");
  EXPECT_EQ(objects[0]["answer"], 1);
  EXPECT_EQ(objects[0]["result"], 0);
  EXPECT_EQ(objects[1]["answer"], 11);
  EXPECT_EQ(objects[1]["data"], "0102030405060708");
  EXPECT_EQ(objects[2]["family"], "command");
  EXPECT_EQ(objects[2]["answer"], 107);
  // 32 bytes of header, 4 of result and one 4-byte random value; the legacy family would answer
  // 44.
  EXPECT_EQ(objects[2]["length"], 40);
  EXPECT_TRUE(objects[2].contains("value"));
  for (const auto& object : objects) EXPECT_EQ(object["outcome"], "accepted");
}

TEST_F(E2eVtclientTest, ExitStatuses) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exit;
    const char* shows;
  };
  // Status 1 means the server refused, even if an earlier command in the run was accepted; 2
  // covers a missing answer and unusable arguments or code.
  const std::vector<Case> cases = {
      {"refused login",
       {"--json", "login", "x", kRigId},
       {"VTCLIENT_CODE=1"},
       1,
       "\"outcome\":\"refused\""},
      {"refused verify after a good check",
       {"verify", kRigId, ",", "legacy.verify", "NOTME"},
       {kCodeEnv},
       1,
       "refused, answer 13"},
      {"no session, no answer", {"--timeout", "300", "read", "0", "4"}, {}, 2, "no answer"},
      {"missing argument", {"read", "0"}, {}, 2, "read takes the arguments START COUNT"},
      {"unknown command", {"serial", ",", "fly"}, {}, 2, "unknown command"},
      {"crypt in the command set",
       {"command.crypt", "1", "2", "0011223344556677"},
       {},
       2,
       "legacy family only"},
      {"code not a number",
       {"login", "x", kRigId},
       {"VTCLIENT_CODE=12ab"},
       2,
       "VTCLIENT_CODE is not a number"},
      {"identifier too long", {"login", "x", "NINEBYTES"}, {kCodeEnv}, 2, "longer than 8 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run = Vtclient(c.args, c.env);
    EXPECT_EQ(run.exit, c.exit) << run.output;
    // Several causes share status 2, so only the text proves that the intended one was hit.
    EXPECT_NE(run.output.find(c.shows), std::string::npos) << run.output;
  }
}

// Needs no server.
TEST(VtclientHelpTest, ListsEveryCommandWithItsFamilyAndCode) {
  Program program(BuildPath("tools/vtclient"), {"--help"});
  EXPECT_EQ(program.WaitExit(milliseconds(10000)), 0);
  program.WaitForLine("\x01 never printed", milliseconds(2000));
  const std::string help = program.output();
  // Texts are looked for anywhere in the help, in no order; a new command is checked only once it
  // is listed here.
  for (const char* text : {"login NAME [ID]",
                           "[command set 100, legacy 0]",
                           "serial",
                           "[command set 111, legacy 11]",
                           "read START COUNT",
                           "write START [HEX]",
                           "random WORD",
                           "status",
                           "crypt P1 P2 HEX16",
                           "[legacy 10]",
                           "check",
                           "verify [ID]",
                           "[command set 114, legacy 14]",
                           "touch",
                           "[command set 104, legacy 4]",
                           "logout",
                           "raw CODE [HEX]",
                           "--legacy",
                           "--code-file",
                           "VTCLIENT_CODE",
                           "--json"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vt::test
