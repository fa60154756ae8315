// The login guard's third line of defence against many addresses: this
// machine as one source, the shared budget in shares by network, what a full
// table does, and penalties ended in order of their end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guard/login_guard.h"
#include "tests/guard/guard_log.h"

namespace vt {
namespace {

constexpr int64_t kStart = 1'700'000'000;

GuardSource Peer(const std::string& text) { return *AddressPeer(*IpAddress::Parse(text)); }

using Log = test::GuardLog;

// Five refusals from five loopback addresses, IPv4, IPv6 and mapped: one
// source by default (penalised, and a known client name goes with it),
// five apart when loopback is not one source. ::1 in GuardExempt stays
// exempt: exemption goes by the address the peer really has.
TEST(LoginGuardSharesTest, EveryLoopbackAddressIsOneSourceUnlessToldOtherwise) {
  const std::vector<std::string> rotation = {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.9.8.7",
                                             "127.255.0.1"};
  for (bool one : {true, false}) {
    LoginGuardSettings settings;
    settings.loopback_one_source = one;
    LoginGuard guard(settings);
    Log log;
    guard.set_observer(&log);
    guard.Accepted(Peer("::ffff:127.0.0.1"), kStart, "alice");
    for (const std::string& address : rotation) {
      ASSERT_EQ(guard.Check(Peer(address), {}, kStart + 1), GuardAnswer::kAsk) << address;
      guard.Refused(Peer(address), kStart + 1);
    }
    for (const std::string& address : rotation) {
      EXPECT_EQ(guard.Penalised(Peer(address), kStart + 2), one) << address << " one=" << one;
    }
    if (one) {
      EXPECT_EQ(log.lines, std::vector<std::string>{"start 127.0.0.1 5"});
      EXPECT_EQ(guard.Check(Peer("::1"), "alice", kStart + 2), GuardAnswer::kAskAsPair);
      EXPECT_EQ(guard.figures().tracked, 1u);
    } else {
      EXPECT_EQ(guard.figures().tracked, rotation.size());
    }
  }
  LoginGuardSettings exempt;
  exempt.exempt = ParseIpNetworkList("::1");
  LoginGuard guard(exempt);
  for (int i = 0; i < 10; ++i) guard.Refused(Peer("::1"), kStart);
  EXPECT_FALSE(guard.Penalised(Peer("::1"), kStart + 1));
  EXPECT_FALSE(guard.Penalised(Peer("127.0.0.1"), kStart + 1));
  for (int i = 0; i < 5; ++i) guard.Refused(Peer("127.0.0.2"), kStart);
  EXPECT_TRUE(guard.Penalised(Peer("127.0.0.1"), kStart + 1));
  EXPECT_FALSE(guard.Penalised(Peer("::1"), kStart + 1));
}

// An attacker rotating addresses inside one network spends that network's
// share (1/16 of 600: 37 refusals) and holds back only that network: every
// other network, IPv4 /24 or IPv6 /48, still finds the shared budget.
TEST(LoginGuardSharesTest, ANetworksShareHoldsItsAddressesAndNoOthers) {
  struct Case {
    const char* name;
    std::string (*attacker)(int);  // the n-th address the attacker uses
    std::vector<std::string> held;
    std::vector<std::string> free;
    const char* network;
  };
  const Case cases[] = {
      {"IPv4 /24",
       [](int n) { return "192.0.2." + std::to_string(n + 1); },
       {"192.0.2.250", "::ffff:192.0.2.251"},
       {"192.0.3.1", "198.51.100.7", "2001:db8::1"},
       "192.0.2.0/24"},
      {"IPv6 /48",
       [](int n) { return "2001:db8:1:" + std::to_string(n + 1) + "::1"; },
       {"2001:db8:1:ffff::9"},
       {"2001:db8:2::1", "2001:db8:0:ffff::1", "192.0.2.1"},
       "2001:db8:1::/48"},
  };
  for (const Case& c : cases) {
    LoginGuard guard;
    Log log;
    guard.set_observer(&log);
    int judged = 0;
    for (int n = 0; n < 100; ++n) {
      const GuardSource who = Peer(c.attacker(n));
      if (guard.Check(who, {}, kStart) != GuardAnswer::kAsk) continue;
      guard.Refused(who, kStart);
      ++judged;
    }
    EXPECT_EQ(judged, 37) << c.name;
    EXPECT_EQ(log.lines, std::vector<std::string>{std::string("spent ") + c.network}) << c.name;
    for (const std::string& held : c.held) {
      EXPECT_EQ(guard.Check(Peer(held), {}, kStart), GuardAnswer::kShareEmpty) << held;
    }
    for (const std::string& free : c.free) {
      EXPECT_EQ(guard.Check(Peer(free), {}, kStart), GuardAnswer::kAsk) << free;
    }
    LoginGuardFigures figures = guard.figures();
    EXPECT_EQ(figures.shared_budget_left, 600u - 37u) << c.name;
    EXPECT_EQ(figures.networks_spent, 1u);
    EXPECT_EQ(figures.share_requests, 63u + c.held.size()) << c.name;
    const NetworkShares::Spent spent = guard.SpentNetworks(10);
    ASSERT_EQ(spent.first.size(), 1u);
    EXPECT_EQ(GuardSourceText(spent.first[0]), c.network);
    // The share regains a refusal every 16 minutes (1/16 of 60 an hour);
    // half of one was left, so the next comes after 8.
    const GuardSource next = Peer(c.attacker(200));
    EXPECT_EQ(guard.Check(next, {}, kStart + 479), GuardAnswer::kShareEmpty) << c.name;
    EXPECT_EQ(guard.Check(next, {}, kStart + 480), GuardAnswer::kAsk) << c.name;
    EXPECT_EQ(guard.figures().networks_spent, 0u);
  }
}

// Only so many shares are remembered: the network that spent least recently
// is forgotten first and comes back full. The list of spent networks names
// ten at most, most recent first, and counts the rest.
TEST(LoginGuardSharesTest, SharesAreBoundedAndTheQuietestIsForgottenFirst) {
  LoginGuardSettings settings;
  settings.shared_burst = 16 * 100;  // a share of 100
  settings.networks = 12;
  LoginGuard guard(settings);
  auto spend = [&](int network, int64_t at) {
    for (int i = 0; i < 100; ++i) {
      guard.Refused(Peer("10.0." + std::to_string(network) + "." + std::to_string(i)), at);
    }
  };
  for (int network = 0; network < 12; ++network) spend(network, kStart + network);
  NetworkShares::Spent spent = guard.SpentNetworks(10);
  EXPECT_EQ(spent.count, 12u);
  ASSERT_EQ(spent.first.size(), 10u);
  EXPECT_EQ(GuardSourceText(spent.first[0]), "10.0.11.0/24");
  spend(12, kStart + 20);  // the thirteenth: 10.0.0.0/24, the quietest, is forgotten
  EXPECT_EQ(guard.figures().networks_tracked, 12u);
  EXPECT_EQ(guard.figures().network_evictions, 1u);
  EXPECT_EQ(guard.Check(Peer("10.0.0.200"), {}, kStart + 20), GuardAnswer::kAsk);
  EXPECT_EQ(guard.Check(Peer("10.0.1.200"), {}, kStart + 20), GuardAnswer::kShareEmpty);
}

// An attacker in 64 networks (more than the shares cover) rotating as fast as
// the guard lets it: the shared budget still binds, so the code space takes
// more than 30 days, however many networks.
TEST(LoginGuardSharesTest, SixtyFourNetworksStillNeedMoreThanThirtyDays) {
  LoginGuard guard;
  int64_t now = kStart;
  uint32_t judged = 0;
  uint32_t host = 0;
  while (judged < 65536 && now - kStart <= 30 * 86400) {
    bool any = false;
    for (uint32_t network = 0; network < 64; ++network) {
      const GuardSource who = GuardSource::Ipv4Block(0x0A000000 | network << 8 | host % 250, 32);
      if (guard.Check(who, {}, now) != GuardAnswer::kAsk) continue;
      guard.Refused(who, now);
      ++judged;
      any = true;
    }
    ++host;
    if (!any) now += 600;
  }
  EXPECT_LT(judged, 65536u);
  EXPECT_GT(now - kStart, 30 * 86400);
  EXPECT_LE(judged, 600u + 60u * 24 * 30 + 60u);  // the budget's burst and a month's refill
}

// With every tracked source penalised a newcomer cannot be tracked: by
// default it is refused unasked, even with no shared budget to hold it;
// GuardTableFull=1 lets it ask. Either way the observer hears of it and it
// is counted. A known client name still asks as a pair.
TEST(LoginGuardSharesTest, AFullTableRefusesNewcomersUnlessToldToLetThemAsk) {
  for (bool refuses : {true, false}) {
    LoginGuardSettings settings;
    settings.capacity = 2;
    settings.shared_burst = 0;
    settings.table_full_refuses = refuses;
    LoginGuard guard(settings);
    Log log;
    guard.set_observer(&log);
    guard.Accepted(Peer("192.0.2.1"), kStart, "alice");
    for (int i = 0; i < 5; ++i) guard.Refused(Peer("192.0.2.1"), kStart);
    for (int i = 0; i < 5; ++i) guard.Refused(Peer("192.0.2.2"), kStart);
    log.lines.clear();
    const GuardAnswer expected = refuses ? GuardAnswer::kTableFull : GuardAnswer::kAsk;
    int judged = 0;
    for (int i = 0; i < 50; ++i) {
      const GuardSource newcomer = Peer("198.51.100." + std::to_string(i % 10));
      const GuardAnswer answer = guard.Check(newcomer, {}, kStart + 1);
      EXPECT_EQ(answer, expected);
      if (answer != GuardAnswer::kAsk) continue;
      guard.Refused(newcomer, kStart + 1);
      ++judged;
    }
    EXPECT_EQ(judged, refuses ? 0 : 50);
    ASSERT_EQ(log.lines.size(), 50u);
    EXPECT_EQ(log.lines[0],
              std::string(refuses ? "full, refused " : "full, asks ") + "198.51.100.0");
    const LoginGuardFigures figures = guard.figures();
    EXPECT_EQ(figures.table_full_refused, refuses ? 50u : 0u);
    EXPECT_EQ(figures.table_full_asked, refuses ? 0u : 50u);
    EXPECT_EQ(figures.tracked, 2u);
    EXPECT_EQ(guard.Check(Peer("192.0.2.1"), "alice", kStart + 1), GuardAnswer::kAskAsPair);
  }
}

// Penalties end in order of their end, not of their start: a penalty that
// was lengthened moves behind shorter ones started after it.
TEST(LoginGuardSharesTest, PenaltiesEndInOrderOfTheirEnd) {
  LoginGuardSettings settings;
  settings.shared_burst = 0;
  LoginGuard guard(settings);
  Log log;
  guard.set_observer(&log);
  const GuardSource a = Peer("192.0.2.1"), b = Peer("192.0.2.2"), c = Peer("192.0.2.3");
  for (int i = 0; i < 5; ++i) guard.Refused(a, kStart);      // 5 s: ends at +5
  guard.Refused(a, kStart + 1);                              // 10 s from +1: ends at +11
  for (int i = 0; i < 5; ++i) guard.Refused(b, kStart + 2);  // ends at +7
  for (int i = 0; i < 5; ++i) guard.Refused(c, kStart + 3);  // ends at +8
  log.lines.clear();
  guard.EndPenalties(kStart + 6);
  EXPECT_TRUE(log.lines.empty());
  guard.EndPenalties(kStart + 8);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"end 192.0.2.2", "end 192.0.2.3"}));
  EXPECT_EQ(guard.figures().penalised_now, 1u);
  guard.EndPenalties(kStart + 10);
  EXPECT_EQ(log.lines.size(), 2u);
  guard.EndPenalties(kStart + 11);
  EXPECT_EQ(log.lines.back(), "end 192.0.2.1");
  EXPECT_EQ(guard.figures().penalised_now, 0u);
}

}  // namespace
}  // namespace vt
