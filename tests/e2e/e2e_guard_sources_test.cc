// Who the login guard and the connection limits count, on a real vtserverd
// over loopback: this machine is one source whichever loopback address it
// uses; an attacker inside one network spends that network's share and
// leaves first-time clients of other networks their way in; a storm of
// clients from one address is served, and so is a newcomer from an address
// that holds silent connections. Tests that play many machines say
// GuardLoopbackOneSource=0.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tests/e2e/file_logged_daemon.h"
#include "tests/support/loopback_client.h"
#include "tests/support/request_fields.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/wire_frames.h"

namespace vt::test {
namespace {

constexpr milliseconds kWait{10000};

uint32_t Loopback(uint32_t b, uint32_t c, uint32_t d) { return 0x7F000000u | b << 16 | c << 8 | d; }

std::vector<uint8_t> WrongVerify(uint32_t n) {
  return BuildFrame(
      114, LoginFields("", kDemoIdentifier, static_cast<uint16_t>(kDemoAccessCode + 1 + n % 1000)));
}

class GuardSourcesTest : public ::testing::Test {
 protected:
  void Run(const std::string& settings) {
    const std::string path = dir.File("vtserver.conf");
    std::ofstream(path) << "Port=0\nGuardDelay=0\n" << settings;
    // A log of its own for each run: the port is read from the log.
    daemon.emplace(path, dir.File("vtserverd" + std::to_string(++runs) + ".log"),
                   std::vector<std::string>{"VTSERVER_INSTANCE_NAME=vt-e2e-sources-" +
                                            std::to_string(getpid())});
    ASSERT_TRUE(daemon->program().started());
    std::string text;
    port = daemon->WaitForBoundPort(kWait, &text);
    ASSERT_NE(port, 0) << text;
  }

  // The LOGIN's result on a new connection from `source`; nothing when
  // no answer came.
  std::optional<int32_t> LoginFrom(uint32_t source, const std::string& name,
                                   uint16_t code = kDemoAccessCode) {
    LoopbackClient client;
    client.set_source(source);
    if (!client.Connect(port) ||
        !client.Send(BuildFrame(100, LoginFields(name, kDemoIdentifier, code)))) {
      return std::nullopt;
    }
    const auto answer = client.ReadFrame(kWait);
    if (!answer) return std::nullopt;
    return LoadLeI32(answer->data() + 32);
  }

  // Wrong VERIFYs on a new connection from `source`, each answered.
  void GuessFrom(uint32_t source, int count) {
    LoopbackClient client;
    client.set_source(source);
    ASSERT_TRUE(client.Connect(port));
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(client.Send(WrongVerify(static_cast<uint32_t>(i))));
      ASSERT_TRUE(client.ReadFrame(kWait).has_value());
    }
  }

  // Stops the server; its log, whose last "login guard:" line has the totals.
  std::string Stop() {
    daemon->program().Signal(SIGTERM);
    EXPECT_EQ(daemon->program().WaitExit(kWait), 0);
    return daemon->Log();
  }

  // "N refused by the key" from the totals: the codes the key judged.
  static int Judged(const std::string& log) {
    std::smatch judged;
    if (!std::regex_search(log, judged, std::regex("login guard: ([0-9]+) refused by the key"))) {
      return -1;
    }
    return std::stoi(judged[1]);
  }

  TempDir dir;
  std::optional<FileLoggedDaemon> daemon;
  int runs = 0;
  uint16_t port = 0;
};

// Twenty addresses of 127.0.0.0/8, each in a /24 of its own, three wrong
// codes each: counted as one source, the key judges five and the source is
// penalised; counted apart (many machines), all sixty are judged.
TEST_F(GuardSourcesTest, RotatingThroughLoopbackAddressesGainsNothing) {
  for (int one_source : {1, 0}) {
    SCOPED_TRACE(one_source);
    Run("GuardPenalty=3600\nGuardLoopbackOneSource=" + std::to_string(one_source) + "\n");
    for (uint32_t n = 1; n <= 20; ++n) GuessFrom(Loopback(0, n, 1), 3);
    const std::string log = Stop();
    EXPECT_EQ(Judged(log), one_source ? 5 : 60) << log;
    EXPECT_EQ(log.find("login guard: 127.0.0.1 penalised") != std::string::npos, one_source == 1)
        << log;
  }
}

// Attackers rotating inside 127.1.0.0/24 spend its share (2 of a budget of
// 32) and nothing more; first-time clients from 127.2.0.0/24 all log in,
// one from the attacked network waits, and the log names the network.
TEST_F(GuardSourcesTest, AnAttackedNetworksShareHoldsOnlyThatNetwork) {
  Run("GuardLoopbackOneSource=0\nGuardSharedBurst=32\n");
  for (uint32_t n = 1; n <= 40; ++n) GuessFrom(Loopback(1, 0, n), 1);
  for (uint32_t n = 1; n <= 10; ++n) {
    EXPECT_EQ(LoginFrom(Loopback(2, 0, n), "first" + std::to_string(n)), 0) << n;
  }
  EXPECT_EQ(LoginFrom(Loopback(1, 0, 200), "neighbour"), -1);
  const std::string log = Stop();
  EXPECT_EQ(Judged(log), 2) << log;
  EXPECT_NE(log.find("login guard: the share of 127.1.0.0/24 in the shared budget is spent"),
            std::string::npos)
      << log;
}

// 200 clients of one address connect and send LOGIN at once, far more than
// its cap of 16 silent connections: every one of them logs in.
TEST_F(GuardSourcesTest, AStormFromOneAddressIsServed) {
  Run("MaxConnectionsWithoutSessionPerSource=16\n");
  std::vector<LoopbackClient> storm(200);
  for (size_t i = 0; i < storm.size(); ++i) {
    ASSERT_TRUE(storm[i].Connect(port)) << i;
    ASSERT_TRUE(storm[i].Send(BuildFrame(100, LoginFields("storm" + std::to_string(i)))));
  }
  int in = 0;
  for (LoopbackClient& client : storm) {
    const auto answer = client.ReadFrame(kWait);
    in += answer && LoadLeI32(answer->data() + 32) == 0 ? 1 : 0;
  }
  EXPECT_EQ(in, 200);
  Stop();
}

// One host holds 20 silent connections from an address whose cap is 4: a
// new client from that address is served at once, and once the holder's
// connections have been silent for more than a second, the next newcomer
// closes the 16 silent longest.
TEST_F(GuardSourcesTest, SilentConnectionsDoNotKeepANewcomerFromTheSameAddressOut) {
  Run("MaxConnectionsWithoutSessionPerSource=4\n");
  std::vector<LoopbackClient> held(20);
  for (LoopbackClient& client : held) ASSERT_TRUE(client.Connect(port));
  EXPECT_EQ(LoginFrom(0, "newcomer"), 0);
  int n = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        EXPECT_EQ(LoginFrom(0, "next" + std::to_string(++n)), 0);
        return daemon->Log().find("too many silent connections without a session") !=
               std::string::npos;
      },
      kWait));
  // The closes came together: once the sixteenth is seen closed, the rest
  // would have been too.
  for (size_t i = 0; i < 16; ++i) EXPECT_TRUE(held[i].WaitClosed(kWait)) << i;
  for (size_t i = 16; i < held.size(); ++i) EXPECT_TRUE(held[i].NothingArrived()) << i;
  Stop();
}

}  // namespace
}  // namespace vt::test
