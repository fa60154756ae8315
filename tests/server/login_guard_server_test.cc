// The login guard in the running server: both families' LOGIN and VERIFY
// over loopback, the emulated key behind them, time moved by hand.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "emulator/emulated_key.h"
#include "emulator/key_protocol.h"
#include "operator/control_service.h"
#include "tests/support/free_port.h"
#include "tests/support/served_commands.h"

namespace vt::test {
namespace {

class LoginGuardServerTest : public ServedCommandsTest {
 protected:
  // The settings are read at each start.
  void Restart(const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text = "Port=0\n";
    for (const auto& [name, value] : values) text += name + "=" + value + "\n";
    std::ofstream(settings_path, std::ios::trunc) << text;
    server->StopServer();
    ASSERT_TRUE(server->StartServer());
    port = server->bound_port();
  }
};

struct Family {
  const char* name;
  uint32_t login;
  uint32_t verify;
  const char* login_call;  // what the key sees of a LOGIN
  int32_t refused;         // a refused LOGIN's result
  Log refused_verify;      // a VERIFY the key refuses, past the threshold
  // A name of its own: one that logged in recently would be let through a
  // penalty of its address (the pair rule), and penalties outlive restarts.
  const char* client;
};
const Family kFamilies[] = {
    {"command set",
     100,
     114,
     "DrvSelect",
     -1,
     {"DrvSelect", "DrvRelease", "penalty 127.0.0.1 10"},
     "a"},
    {"legacy", 0, 14, "UsbStatusValue", -3, {"UsbSelect", "penalty 127.0.0.1 10"}, "c"},
};

// VERIFY reads the same code and identifier offsets as LOGIN.
std::vector<uint8_t> VerifyFields(uint16_t code) { return LoginFields("", "DEMO", code); }

TEST_P(LoginGuardServerTest, PenalisedRequestsAreAnsweredAsRefusalsWithoutAskingTheKey) {
  const uint16_t wrong = kDemoAccessCode + 1;
  for (const Family& family : kFamilies) {
    SCOPED_TRACE(family.name);
    // A restart forgets nothing the guard counted; a window later, the last
    // family's refusals no longer count.
    clock.Advance(std::chrono::seconds(61));
    Restart({{"GuardDelay", "0"}});
    LoopbackClient client = Connect();
    // Four refusals change nothing: each is the key's answer.
    std::optional<FrameBuffer> refused;
    for (int i = 0; i < 4; ++i)
      refused = Ask(client, family.login, LoginFields(family.client, "DEMO", wrong));
    ASSERT_TRUE(refused);
    EXPECT_EQ(Result(*refused), family.refused);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), family.login_call), 4);
    auto verify_refused = Ask(client, family.verify, VerifyFields(wrong));  // the fifth
    ASSERT_TRUE(verify_refused);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "penalty 127.0.0.1 5"), 1);

    // Penalised: even the right code is refused, byte for byte as the key
    // refuses a wrong one, and the key is not asked.
    log_.clear();
    const uint64_t penalised_before = server->access_guard().guard().figures().penalised_requests;
    auto login = Ask(client, family.login, LoginFields(family.client, "DEMO", wrong));
    auto login_right = Ask(client, family.login, LoginFields(family.client));
    auto verify_right = Ask(client, family.verify, VerifyFields(kDemoAccessCode));
    ASSERT_TRUE(login && login_right && verify_right);
    EXPECT_EQ(Bytes(*login, 4, 1), Bytes(*refused, 4, 1));
    EXPECT_EQ(Bytes(*login, 24, 36 - 24), Bytes(*refused, 24, 36 - 24));
    EXPECT_EQ(Result(*login_right), family.refused);
    EXPECT_EQ(Bytes(*verify_right, 24, 32 - 24), Bytes(*verify_refused, 24, 32 - 24));
    EXPECT_EQ(Length(*verify_right), 32);
    EXPECT_EQ(server->RowCount(), 0);
    EXPECT_EQ(log_, Log{});
    EXPECT_EQ(server->access_guard().guard().figures().penalised_requests - penalised_before, 3u);

    // Over after 5 s; one more refusal doubles it, and the right code clears.
    clock.Advance(std::chrono::seconds(5));
    Ask(client, family.verify, VerifyFields(wrong));
    Log expected = {"ended 127.0.0.1"};
    expected.insert(expected.end(), family.refused_verify.begin(), family.refused_verify.end());
    EXPECT_EQ(log_, expected);
    clock.Advance(std::chrono::seconds(10));
    auto accepted = Ask(client, family.login, LoginFields(family.client));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(Result(*accepted), 0);
    for (int i = 0; i < 4; ++i) Ask(client, family.verify, VerifyFields(wrong));
    EXPECT_EQ(server->access_guard().guard().figures().penalised_now, 0u);
  }
}

// A LOGIN's outcome as its handler reports it: counted, and each refusal
// logged with why. A key that goes away during the request has not refused.
TEST_P(LoginGuardServerTest, EachRefusedLoginIsCountedAndLoggedWithWhy) {
  struct Path {
    KeyPath path;
    std::optional<uint32_t> control_code;
    std::optional<uint8_t> usb_opcode;
  };
  const Path kLoginPaths[] = {{KeyPath::kDriver, key::kCodeSelect, std::nullopt},
                              {KeyPath::kUsb, std::nullopt, key::kOpStatus}};
  for (size_t i = 0; i < std::size(kFamilies); ++i) {
    const Family& family = kFamilies[i];
    SCOPED_TRACE(family.name);
    clock.Advance(
        std::chrono::seconds(61));  // the last family's penalty over: it survives restarts
    Restart({{"GuardRefusals", "2"}, {"GuardDelay", "0"}, {"GuardForget", "60"}});
    const ServerCounters before = server->counters();
    host.events.clear();
    LoopbackClient client = Connect();
    const uint16_t wrong = kDemoAccessCode + 1;
    ASSERT_TRUE(Ask(client, family.login, LoginFields("a")));
    ASSERT_TRUE(Ask(client, family.login, LoginFields("b", "DEMO", wrong)));
    KeyFault gone;
    gone.path = kLoginPaths[i].path;
    gone.control_code = kLoginPaths[i].control_code;
    gone.usb_opcode = kLoginPaths[i].usb_opcode;
    gone.error = kErrorDeviceNotConnected;
    key.key().InjectFault(gone);
    ASSERT_TRUE(Ask(client, family.login, LoginFields("c")));
    ASSERT_TRUE(Ask(client, family.login, LoginFields("d", "DEMO", wrong)));  // the penalty starts
    ASSERT_TRUE(Ask(client, family.login, LoginFields("e")));

    std::vector<std::string> refusals;
    for (const ServerEvent& event : host.events) {
      if (event.kind != ServerEvent::Kind::kLoginRefused) continue;
      EXPECT_EQ(event.address, "127.0.0.1");
      refusals.push_back(event.name + ": " + event.detail);
    }
    EXPECT_EQ(refusals,
              (std::vector<std::string>{"b: refused by the key", "c: key not reachable",
                                        "d: refused by the key",
                                        "e: refused without asking the key (login guard)"}));
    EXPECT_EQ(server->counters().logins_accepted - before.logins_accepted, 1u);
    EXPECT_EQ(server->counters().logins_refused - before.logins_refused, 4u);
  }
}

// A VERIFY's refusal is logged as a LOGIN's is: the address, the session's
// client name when the connection has one, and why.
TEST_P(LoginGuardServerTest, EachRefusedVerifyIsLoggedWithWhy) {
  const std::optional<uint32_t> kSelectCodes[] = {key::kCodeSelect, std::nullopt};
  const std::optional<uint8_t> kSelectOps[] = {std::nullopt, key::kOpSelect};
  for (size_t i = 0; i < std::size(kFamilies); ++i) {
    const Family& family = kFamilies[i];
    SCOPED_TRACE(family.name);
    clock.Advance(std::chrono::seconds(61));
    Restart({{"GuardRefusals", "2"}, {"GuardDelay", "0"}, {"GuardForget", "60"}});
    host.events.clear();
    LoopbackClient client = Connect();
    const uint16_t wrong = kDemoAccessCode + 1;
    ASSERT_TRUE(Ask(client, family.verify, VerifyFields(wrong)));
    ASSERT_TRUE(Ask(client, family.verify, VerifyFields(kDemoAccessCode)));
    ASSERT_TRUE(Ask(client, family.login, LoginFields(family.client)));
    ASSERT_TRUE(Ask(client, family.verify, VerifyFields(wrong)));
    KeyFault gone{.path = i == 0 ? KeyPath::kDriver : KeyPath::kUsb,
                  .control_code = kSelectCodes[i],
                  .usb_opcode = kSelectOps[i],
                  .error = kErrorDeviceNotConnected};
    key.key().InjectFault(gone);
    ASSERT_TRUE(Ask(client, family.verify, VerifyFields(kDemoAccessCode)));
    ASSERT_TRUE(Ask(client, family.verify, VerifyFields(wrong)));  // the penalty starts
    // Without a session: no client name the guard would let through as a pair.
    LoopbackClient other = Connect();
    ASSERT_TRUE(Ask(other, family.verify, VerifyFields(kDemoAccessCode)));

    std::vector<std::string> refusals;
    for (const ServerEvent& event : host.events) {
      if (event.kind != ServerEvent::Kind::kVerifyRefused) continue;
      EXPECT_EQ(event.address, "127.0.0.1");
      refusals.push_back(event.name + ": " + event.detail);
    }
    const std::string name = family.client;
    EXPECT_EQ(refusals,
              (std::vector<std::string>{": refused by the key", name + ": refused by the key",
                                        name + ": key not reachable", name + ": refused by the key",
                                        ": refused without asking the key (login guard)"}));
  }
}

// A name that logged in recently may still ask during its address's
// penalty, three refusals of its own, then the pair is penalised too. Each
// request carries its own answer from the guard: another connection's LOGIN
// asked while the first waits on the key changes nothing of how the first
// is counted.
TEST_P(LoginGuardServerTest, AKnownNameGetsItsThreeRefusalsWhateverComesInBetween) {
  Restart({{"GuardDelay", "0"}});
  const uint16_t wrong = kDemoAccessCode + 1;
  LoopbackClient alice = LogIn("alice");
  LoopbackClient guesser = Connect();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Ask(guesser, 114, VerifyFields(wrong)));
  ASSERT_EQ(server->access_guard().guard().figures().penalised_now, 1u);
  LoopbackClient other = Connect();
  log_.clear();
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // Alice's wrong LOGIN waits in the key (on the key thread) while the
    // other connection's LOGIN is asked about and refused on the loop.
    if (on_key_thread()) key.held().Hold();
    ASSERT_TRUE(alice.Send(BuildFrame(100, LoginFields("alice", "DEMO", wrong))));
    Settle();
    // Refused by the guard, it is answered at once, without the key.
    pollfd answered{alice.fd(), POLLIN, 0};
    const bool waits = poll(&answered, 1, 0) == 0;
    EXPECT_EQ(waits, on_key_thread() && i < 3);
    if (waits) {
      ASSERT_TRUE(key.held().WaitHeld());
    }
    auto refused_other = Ask(other, 100, LoginFields("bob", "DEMO", wrong));
    ASSERT_TRUE(refused_other);
    EXPECT_EQ(Result(*refused_other), -1);
    key.held().Release();
    auto refused = alice.ReadFrame(milliseconds(3000), Pumper());
    ASSERT_TRUE(refused);
    EXPECT_EQ(Result(*refused), -1);
  }
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "DrvSelect"), 3);
  EXPECT_EQ(server->access_guard().guard().figures().pair_requests, 3u);
}

// Answers given during a penalty cost next to nothing; the connection that
// asked rests before its next request is read, other connections do not.
TEST_P(LoginGuardServerTest, AConnectionAnsweredDuringAPenaltyRests) {
  Restart({{"GuardDelay", "60000"}});
  LoopbackClient attacker = Connect();
  LoopbackClient other = Connect();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Ask(attacker, 114, VerifyFields(kDemoAccessCode + 1)));
  auto penalised = Ask(attacker, 114, VerifyFields(kDemoAccessCode + 1));
  ASSERT_TRUE(penalised);
  EXPECT_EQ(Code(*penalised), 113);
  EXPECT_TRUE(SentUnanswered(attacker, BuildFrame(114, VerifyFields(kDemoAccessCode + 1))));
  auto from_other = Ask(other, 114, VerifyFields(kDemoAccessCode));
  ASSERT_TRUE(from_other);
  EXPECT_EQ(Code(*from_other), 113);
  // The rest over, the waiting request is read and answered.
  Advance(std::chrono::seconds(60));
  auto after_rest = attacker.ReadFrame(milliseconds(2000), Pumper());
  ASSERT_TRUE(after_rest);
  EXPECT_EQ(Code(*after_rest), 113);
}

TEST_P(LoginGuardServerTest, ExemptAddressesAreNeverPenalised) {
  Restart({{"GuardExempt", "10.0.0.0/8, 127.0.0.0/8"}});
  LoopbackClient client = Connect();
  for (int i = 0; i < 12; ++i) Ask(client, 114, VerifyFields(kDemoAccessCode + 1));
  auto answer = Ask(client, 100, LoginFields("a"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Result(*answer), 0);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "DrvSelect"), 13);
  EXPECT_EQ(server->access_guard().guard().figures().penalties, 0u);
}

TEST_P(LoginGuardServerTest, OnlyAllowedNetworksMayConnect) {
  Restart({{"AllowFrom", "10.0.0.0/8"}});
  LoopbackClient outsider = Connect();
  EXPECT_TRUE(outsider.WaitClosed(milliseconds(2000), Pumper()));
  EXPECT_EQ(server->ConnectionCount(), 0u);
  EXPECT_EQ(server->access_guard().guard().figures().connections_refused, 1u);

  Restart({{"AllowFrom", "10.0.0.0/8 127.0.0.1"}});
  LoopbackClient insider = Connect();
  auto answer = Ask(insider, 100, LoginFields("a"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Result(*answer), 0);
}

// What the operator sees of a penalty through the control channel.
TEST_P(LoginGuardServerTest, ThePenaltyShowsInStatusAndMetrics) {
  Restart({{"GuardDelay", "0"}});
  ControlService control(*server, "test");
  LoopbackClient client = Connect();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(Ask(client, 114, VerifyFields(kDemoAccessCode + 1)));
  const auto guard = control.Status()["login_guard"];
  EXPECT_EQ(guard["penalised_now"], 1);
  EXPECT_EQ(guard["refusals"], 5);
  EXPECT_EQ(guard["penalised_requests"], 1);
  EXPECT_EQ(guard["penalties_started"], 1);
  const std::string metrics = control.MetricsText();
  for (const char* line :
       {"vtserver_guard_penalised_addresses 1\n", "vtserver_guard_refusals_total 5\n",
        "vtserver_guard_penalised_requests_total 1\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
}

// A reload applies the settings at once and keeps what a restart used to
// throw away: the sessions, and the penalties. Only a changed port listens
// anew, and even then the sessions stay; a narrower AllowFrom closes the
// connections it no longer admits. Stopping and starting the listener
// forgets no penalty either.
TEST_P(LoginGuardServerTest, AReloadKeepsSessionsAndPenaltiesAndAppliesTheSettings) {
  Restart({{"GuardDelay", "0"}});
  LoopbackClient session = Connect();
  auto accepted = Ask(session, 100, LoginFields("kept"));
  ASSERT_TRUE(accepted);
  ASSERT_EQ(Result(*accepted), 0);
  LoopbackClient attacker = Connect();
  for (int i = 0; i < 5; ++i) Ask(attacker, 114, VerifyFields(kDemoAccessCode + 1));
  ASSERT_EQ(server->access_guard().guard().figures().penalised_now, 1u);
  auto still_session = [&] {
    auto serial = Ask(session, 111);
    return serial.has_value() && server->RowCount() == 1;
  };

  const uint16_t before = server->bound_port();
  std::ofstream(settings_path, std::ios::trunc) << "Port=0\nGuardDelay=0\nGuardPenalty=60\n";
  EXPECT_NE(server->Reload().find("unchanged"), std::string::npos);
  EXPECT_EQ(server->bound_port(), before);
  EXPECT_TRUE(still_session());
  auto refused = Ask(attacker, 100, LoginFields("a"));  // the right code, still penalised
  ASSERT_TRUE(refused);
  EXPECT_EQ(Result(*refused), -1);

  const uint16_t moved = FreePort();
  std::ofstream(settings_path, std::ios::trunc) << "Port=" << moved << "\nGuardDelay=0\n";
  EXPECT_NE(server->Reload().find("listening anew"), std::string::npos);
  EXPECT_EQ(server->bound_port(), moved);
  EXPECT_TRUE(still_session());
  port = moved;
  LoopbackClient newcomer = Connect();
  EXPECT_TRUE(Ask(newcomer, 100, LoginFields("n")).has_value());

  server->StopServer();
  ASSERT_TRUE(server->StartServer());
  EXPECT_EQ(server->access_guard().guard().figures().penalised_now, 1u);
  port = server->bound_port();
  LoopbackClient after_restart = Connect();
  auto still_refused = Ask(after_restart, 100, LoginFields("a"));
  ASSERT_TRUE(still_refused);
  EXPECT_EQ(Result(*still_refused), -1);

  std::ofstream(settings_path, std::ios::trunc) << "Port=" << moved << "\nAllowFrom=10.0.0.0/8\n";
  EXPECT_NE(server->Reload().find("connections closed (AllowFrom)"), std::string::npos);
  EXPECT_TRUE(after_restart.WaitClosed(milliseconds(2000), Pumper()));
  EXPECT_EQ(server->ConnectionCount(), 0u);
}

// IPv6 clients over ::1: ListenAddress binds what it names (the start line
// says so), the session list and the log show the usual short form,
// AllowFrom and the guard take IPv6 networks, and a reload with other
// addresses listens anew with the sessions kept.
TEST_P(LoginGuardServerTest, Ipv6ClientsAndListenAddresses) {
  Restart({{"ListenAddress", "127.0.0.1, [::1]"}, {"AllowFrom", "::1/128 127.0.0.0/8"}});
  auto started = std::find_if(host.events.rbegin(), host.events.rend(), [](const auto& event) {
    return event.kind == ServerEvent::Kind::kStarted;
  });
  ASSERT_NE(started, host.events.rend());
  EXPECT_EQ(started->listening, "127.0.0.1 and [::1] only");
  LoopbackClient v4 = LogIn("four");
  LoopbackClient v6;
  ASSERT_TRUE(v6.ConnectIpv6(port));
  auto login = Ask(v6, 100, LoginFields("six"));
  ASSERT_TRUE(login);
  EXPECT_EQ(Result(*login), 0);
  ASSERT_EQ(server->RowCount(), 2);
  EXPECT_EQ(server->table().Text(1, kColumnAddress), "::1");
  host.events.clear();
  ASSERT_TRUE(Ask(v6, 114, VerifyFields(kDemoAccessCode + 1)));
  auto refused = std::find_if(host.events.begin(), host.events.end(), [](const auto& event) {
    return event.kind == ServerEvent::Kind::kVerifyRefused;
  });
  ASSERT_NE(refused, host.events.end());
  EXPECT_EQ(refused->address, "::1");
  EXPECT_EQ(refused->name, "six");

  // ::1 alone may connect, and only there is listened on.
  std::ofstream(settings_path, std::ios::trunc)
      << "Port=" << port << "\nListenAddress=[::1]\nAllowFrom=::1\nGuardExempt=::/0\n";
  const std::string reloaded = server->Reload();
  EXPECT_NE(reloaded.find("listening anew on port " + std::to_string(port) + ", [::1] only"),
            std::string::npos)
      << reloaded;
  EXPECT_TRUE(Closed(v4));
  auto serial = Ask(v6, 111);
  ASSERT_TRUE(serial);
  EXPECT_EQ(Result(*serial), 0);
  EXPECT_EQ(server->RowCount(), 1);
  EXPECT_FALSE(LoopbackClient(port).connected());
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(Ask(v6, 114, VerifyFields(kDemoAccessCode + 1)));
  EXPECT_EQ(server->access_guard().guard().figures().penalised_now, 0u) << "::1 is exempt";
}

INSTANTIATE_TEST_SUITE_P(BothWays, LoginGuardServerTest, BothKeyWays(), KeyWayName);

}  // namespace
}  // namespace vt::test
