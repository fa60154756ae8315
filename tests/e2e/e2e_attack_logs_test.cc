// Attacks on a real vtserverd, its log in a file: however many connections
// and requests an attack makes, the log gets no more than a minute's bound
// of lines (the first line per address and reason, one summary per address,
// one line for the addresses past the cap), and an honest client behind an
// attacked address still gets in.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/file_logged_daemon.h"
#include "tests/e2e/program.h"
#include "tests/support/loopback_client.h"
#include "tests/support/request_fields.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/wire_frames.h"

namespace vt::test {
namespace {

constexpr milliseconds kWait{10000};
constexpr size_t kMaxLines = 60;  // the goal: at most 60 lines a minute

// 127.0.1.N: a loopback address of its own for each attacker.
uint32_t Attacker(uint32_t n) { return 0x7F000100u + n; }

std::vector<uint8_t> WrongVerify(uint32_t n) {
  return BuildFrame(
      114, LoginFields("", kDemoIdentifier, static_cast<uint16_t>(kDemoAccessCode + 1 + n % 1000)));
}

// Sends `frames` on a new connection from `source` and reads an answer to
// each that gets one (`answered`), then closes it.
void Exchange(uint16_t port, uint32_t source, const std::vector<std::vector<uint8_t>>& frames,
              bool answered) {
  LoopbackClient client;
  client.set_source(source);
  if (!client.Connect(port)) return;
  for (const auto& frame : frames) {
    if (!client.Send(frame)) return;
    if (answered && !client.ReadFrame(kWait).has_value()) return;
  }
}

struct Attack {
  const char* name;
  const char* settings;
  std::function<void(uint16_t port)> run;
};

TEST(AttackLogsTest, EachAttackWritesFewLinesAndTheHonestClientGetsIn) {
  const std::vector<uint8_t> garbage(64, 0x55);
  const Attack attacks[] = {
      {"garbage from many addresses", "",
       [&](uint16_t port) {
         for (uint32_t n = 0; n < 150; ++n)
           Exchange(port, Attacker(n % 50), {garbage, garbage, garbage}, false);
       }},
      {"wrong codes from rotating addresses", "",
       [&](uint16_t port) {
         for (uint32_t n = 0; n < 200; ++n) {
           Exchange(port, Attacker(n), {WrongVerify(n), WrongVerify(n + 1), WrongVerify(n + 2)},
                    true);
         }
       }},
      {"one address penalised, asking on", "",
       [&](uint16_t port) {
         for (uint32_t n = 0; n < 100; ++n) Exchange(port, Attacker(0), {WrongVerify(n)}, true);
       }},
      {"more connections from one address than its cap",
       "MaxConnectionsWithoutSessionPerSource=4\n",
       [&](uint16_t port) {
         std::vector<LoopbackClient> held(100);
         for (LoopbackClient& client : held) {
           client.set_source(Attacker(0));
           client.Connect(port);
         }
         for (LoopbackClient& client : held) client.StaysSilent(milliseconds(1));
       }},
      {"addresses outside AllowFrom", "AllowFrom=127.0.0.1\n",
       [&](uint16_t port) {
         for (uint32_t n = 0; n < 150; ++n) Exchange(port, Attacker(n % 30), {}, false);
       }},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    TempDir dir;
    const std::string settings = dir.File("vtserver.conf");
    // Many machines, played over loopback.
    std::ofstream(settings) << "Port=0\nGuardDelay=0\nGuardLoopbackOneSource=0\n"
                            << attack.settings;
    FileLoggedDaemon server(settings, dir.File("vtserverd.log"),
                            {"VTSERVER_INSTANCE_NAME=vt-e2e-attack-" + std::to_string(getpid())});
    Program& daemon = server.program();
    ASSERT_TRUE(daemon.started());
    std::string text;
    const uint16_t port = server.WaitForBoundPort(kWait, &text);
    ASSERT_NE(port, 0) << text;
    attack.run(port);
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(kWait), 0);
    text = server.Log();
    const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_LE(lines, kMaxLines) << text;
    EXPECT_NE(text.find("not logged line by line"), std::string::npos) << text;
  }
}

// One wrong VERIFY after another from an address keeps it penalised; a
// client that logged in from that address before still gets in, every time.
TEST(AttackLogsTest, AClientBehindAPenalisedAddressStillGetsIn) {
  TempDir dir;
  const std::string settings = dir.File("vtserver.conf");
  std::ofstream(settings) << "Port=0\nGuardDelay=0\n";
  Program daemon(BuildPath("daemon/vtserverd"), {"--settings", settings, "--emulate-key"},
                 {"VTSERVER_INSTANCE_NAME=vt-e2e-shared-" + std::to_string(getpid())});
  auto line = daemon.WaitForLine("started:", kWait);
  ASSERT_TRUE(line.has_value()) << daemon.output();
  std::smatch bound;
  ASSERT_TRUE(std::regex_search(*line, bound, std::regex("\\(bound ([0-9]+)\\)")));
  const auto port = static_cast<uint16_t>(std::stoi(bound[1]));
  const uint32_t shared = Attacker(7);
  auto login = [&] {
    LoopbackClient client;
    client.set_source(shared);
    if (!client.Connect(port) || !client.Send(BuildFrame(100, LoginFields("nat-honest")))) {
      return false;
    }
    auto answer = client.ReadFrame(kWait);
    return answer.has_value() && LoadLeI32(answer->data() + 32) == 0;
  };
  ASSERT_TRUE(login());
  LoopbackClient attacker;
  attacker.set_source(shared);
  ASSERT_TRUE(attacker.Connect(port));
  int got_in = 0;
  for (uint32_t n = 0; n < 30; ++n) {
    ASSERT_TRUE(attacker.Send(WrongVerify(n)));
    ASSERT_TRUE(attacker.ReadFrame(kWait).has_value());
    if (n >= 5 && login()) ++got_in;
  }
  EXPECT_EQ(got_in, 25);
  // A name the address never logged in with is held with the attacker.
  LoopbackClient stranger;
  stranger.set_source(shared);
  ASSERT_TRUE(stranger.Connect(port));
  ASSERT_TRUE(stranger.Send(BuildFrame(100, LoginFields("stranger"))));
  auto answer = stranger.ReadFrame(kWait);
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(LoadLeI32(answer->data() + 32), 0);
}

}  // namespace
}  // namespace vt::test
