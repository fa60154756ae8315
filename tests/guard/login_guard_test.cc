#include "guard/login_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/guard/guard_log.h"

namespace vt {
namespace {

constexpr int64_t kStart = 1'700'000'000;
const uint32_t kAttacker = *IpAddress::Parse("192.0.2.7")->Ipv4();
const uint32_t kNeighbour = *IpAddress::Parse("192.0.2.8")->Ipv4();  // same /24, another /32

using Log = test::GuardLog;

// One address's refusals at given times; what each following request sees.
struct Step {
  int64_t at;      // seconds after kStart
  bool refused;    // the key refused (asked only when not penalised)
  bool penalised;  // the guard's answer before the key, at `at`
};

TEST(LoginGuardTest, PenaltyStartsAtTheThresholdDoublesPerRefusalAndCaps) {
  LoginGuardSettings settings;
  settings.max_penalty_seconds = 40;
  LoginGuard guard(settings);
  Log log;
  guard.set_observer(&log);
  const Step steps[] = {
      // Four refusals within the minute change nothing.
      {0, true, false},   {1, true, false},   {2, true, false},
      {3, true, false},   {4, true, false},  // the fifth starts a 5 s penalty: 4..9
      {5, false, true},                      // refused without asking the key
      {8, false, true},                      // asking during a penalty does not lengthen it
      {9, true, false},  // over: the key is asked again and refuses: 10 s, 9..19
      {18, false, true},  {19, true, false},  // 20 s: 19..39
      {39, true, false},                      // 40 s (the cap): 39..79
      {79, true, false},                      // still 40 s
      {118, false, true}, {119, true, false},
  };
  for (const Step& step : steps) {
    const int64_t now = kStart + step.at;
    EXPECT_EQ(guard.Penalised(kAttacker, now), step.penalised) << "at " << step.at;
    if (!step.penalised && step.refused) guard.Refused(kAttacker, now);
  }
  const std::vector<std::string> expected = {
      "start 192.0.2.7 5",  "end 192.0.2.7", "start 192.0.2.7 10", "end 192.0.2.7",
      "start 192.0.2.7 20", "end 192.0.2.7", "start 192.0.2.7 40", "end 192.0.2.7",
      "start 192.0.2.7 40", "end 192.0.2.7", "start 192.0.2.7 40"};
  EXPECT_EQ(log.lines, expected);
  LoginGuardFigures figures = guard.figures();
  EXPECT_EQ(figures.penalised_now, 1u);
  EXPECT_EQ(figures.refusals, 10u);
  EXPECT_EQ(figures.penalised_requests, 4u);
  EXPECT_EQ(figures.penalties, 6u);
}

TEST(LoginGuardTest, WhatClearsOrSparesAnAddress) {
  // kAttacker's refusals at the given seconds ('A' before a time: an accepted
  // login there instead), then the guard is asked one second after the last.
  struct Case {
    const char* name;
    LoginGuardSettings settings;
    std::vector<std::string> events;
    bool penalised;
  };
  LoginGuardSettings exempt;
  exempt.exempt = ParseIpNetworkList("198.51.100.0/24, 192.0.2.0/28");
  LoginGuardSettings off;
  off.refusals = 0;
  const std::vector<std::string> seven = {"0", "1", "2", "3", "4", "5", "6"};
  const Case cases[] = {
      {"five in a minute", {}, {"0", "10", "20", "30", "40"}, true},
      {"five spread over more than the window", {}, {"0", "20", "40", "60", "80"}, false},
      {"an accepted login before the fifth", {}, {"0", "1", "2", "3", "A4", "5"}, false},
      {"an accepted login after a penalty: one refusal is not penalised",
       {},
       {"0", "1", "2", "3", "4", "A9", "10"},
       false},
      {"after a penalty, one refusal penalises again", {}, {"0", "1", "2", "3", "4", "3000"}, true},
      {"a day of quiet forgets past penalties", {}, {"0", "1", "2", "3", "4", "90000"}, false},
      {"an exempt network", exempt, seven, false},
      {"the guard turned off", off, seven, false},
  };
  for (const Case& c : cases) {
    LoginGuard guard(c.settings);
    int64_t last = 0;
    for (const std::string& event : c.events) {
      const bool accepted = event[0] == 'A';
      last = std::stoll(accepted ? event.substr(1) : event);
      if (accepted) {
        guard.Accepted(kAttacker, kStart + last);
      } else if (!guard.Penalised(kAttacker, kStart + last)) {
        guard.Refused(kAttacker, kStart + last);
      }
    }
    EXPECT_EQ(guard.Penalised(kAttacker, kStart + last + 1), c.penalised) << c.name;
  }
}

TEST(LoginGuardTest, BlockSizeDecidesWhoSharesACount) {
  for (uint32_t prefix : {32u, 24u}) {
    LoginGuardSettings settings;
    settings.prefix = prefix;
    LoginGuard guard(settings);
    Log log;
    guard.set_observer(&log);
    for (int i = 0; i < 5; ++i) guard.Refused(i % 2 == 0 ? kAttacker : kNeighbour, kStart + i);
    const bool shared = prefix == 24;
    EXPECT_EQ(guard.Penalised(kAttacker, kStart + 5), shared) << prefix;
    EXPECT_EQ(guard.Penalised(kNeighbour, kStart + 5), shared) << prefix;
    if (shared) {
      EXPECT_EQ(log.lines, std::vector<std::string>{"start 192.0.2.0/24 5"});
    }
  }
}

// Who asks from an address: its own /32 or /128, as the server tells the guard.
GuardSource Peer(const char* address) { return *AddressPeer(*IpAddress::Parse(address)); }

// An IPv6 host holds a whole /64 and may pick any address in it: by default
// the /64 is the source. An IPv4-mapped address is the IPv4 address.
TEST(LoginGuardTest, Ipv6AddressesCountByTheirPrefix) {
  const GuardSource one = Peer("2001:db8:0:7::1");
  const GuardSource same_64 = Peer("2001:db8:0:7:ffff::2");
  const GuardSource next_64 = Peer("2001:db8:0:8::1");
  for (uint32_t prefix6 : {64u, 128u}) {
    LoginGuardSettings settings;
    settings.prefix6 = prefix6;
    LoginGuard guard(settings);
    Log log;
    guard.set_observer(&log);
    for (int i = 0; i < 5; ++i) guard.Refused(i % 2 == 0 ? one : same_64, kStart + i);
    const bool shared = prefix6 == 64;
    EXPECT_EQ(guard.Penalised(one, kStart + 5), shared) << prefix6;
    EXPECT_EQ(guard.Penalised(same_64, kStart + 5), shared) << prefix6;
    EXPECT_FALSE(guard.Penalised(next_64, kStart + 5)) << prefix6;
    if (shared) {
      EXPECT_EQ(log.lines, std::vector<std::string>{"start 2001:db8:0:7::/64 5"});
    }
  }
  LoginGuard guard;
  const GuardSource mapped = Peer("::ffff:192.0.2.7");
  for (int i = 0; i < 5; ++i) guard.Refused(i % 2 == 0 ? Peer("192.0.2.7") : mapped, kStart);
  EXPECT_TRUE(guard.Penalised(kAttacker, kStart + 1));
  EXPECT_TRUE(guard.Penalised(mapped, kStart + 1));
}

TEST(LoginGuardTest, Ipv6NetworksAreExempt) {
  LoginGuardSettings settings;
  settings.exempt = ParseIpNetworkList("2001:db8::/32 ::1");
  LoginGuard guard(settings);
  for (const char* text : {"2001:db8:1::5", "::1", "2001:db9::1"}) {
    for (int i = 0; i < 10; ++i) guard.Refused(Peer(text), kStart);
    EXPECT_EQ(guard.Penalised(Peer(text), kStart + 1), std::string(text) == "2001:db9::1") << text;
  }
}

TEST(LoginGuardTest, EndPenaltiesReportsEachEndOnce) {
  LoginGuard guard;
  Log log;
  guard.set_observer(&log);
  for (int i = 0; i < 5; ++i) guard.Refused(kAttacker, kStart);
  guard.EndPenalties(kStart + 4);
  EXPECT_EQ(guard.figures().penalised_now, 1u);
  guard.EndPenalties(kStart + 5);
  guard.EndPenalties(kStart + 6);
  EXPECT_FALSE(guard.Penalised(kAttacker, kStart + 6));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"start 192.0.2.7 5", "end 192.0.2.7"}));
  EXPECT_EQ(guard.figures().penalised_now, 0u);
}

TEST(LoginGuardTest, AFullTableNeverForgetsAPenalty) {
  LoginGuardSettings settings;
  settings.capacity = 3;
  LoginGuard guard(settings);
  Log log;
  guard.set_observer(&log);
  const uint32_t known = 0x0A000001, quiet = 0x0A000002, newcomer = 0x0A000003;
  for (int i = 0; i < 5; ++i) guard.Refused(kAttacker, kStart);  // penalised
  guard.Accepted(known, kStart);
  guard.Refused(quiet, kStart);
  // The quiet source that never logged in makes room first ...
  guard.Refused(newcomer, kStart + 1);
  EXPECT_EQ(guard.figures().evictions, 1u);
  EXPECT_EQ(guard.figures().tracked, 3u);
  // ... then, with none of those left, one that did (the newcomer is now penalised).
  for (int i = 0; i < 4; ++i) guard.Refused(newcomer, kStart + 1);
  guard.Refused(quiet, kStart + 2);
  EXPECT_EQ(guard.Check(known, {}, kStart + 2), GuardAnswer::kAsk);
  EXPECT_EQ(guard.figures().evictions, 2u);
  for (int i = 0; i < 4; ++i) guard.Refused(quiet, kStart + 2);
  // Every entry is penalised: a new source is not remembered but draws on the
  // shared budget, and no penalty is forgotten or reported as ended.
  const uint64_t left = guard.figures().shared_budget_left;
  for (uint32_t n = 10; n < 20; ++n) guard.Refused(0x0B000000 + n, kStart + 3);
  EXPECT_EQ(guard.figures().shared_budget_left, left - 10);
  EXPECT_EQ(guard.figures().tracked, 3u);
  EXPECT_EQ(guard.figures().penalised_now, 3u);
  EXPECT_TRUE(guard.Penalised(kAttacker, kStart + 3));
  EXPECT_TRUE(guard.Penalised(newcomer, kStart + 3));
  for (const std::string& line : log.lines) EXPECT_NE(line.substr(0, 3), "end") << line;
}

TEST(LoginGuardTest, SharedBudgetHoldsSourcesWithoutARecentLogin) {
  LoginGuardSettings settings;
  settings.shared_burst = 3;
  settings.shared_refill = 60;  // one a minute
  settings.network_share = 0;   // the whole budget, whatever the network
  settings.exempt = ParseIpNetworkList("198.51.100.0/24");
  LoginGuard guard(settings);
  Log log;
  guard.set_observer(&log);
  const uint32_t known = 0x0A000001, exempt = *IpAddress::Parse("198.51.100.9")->Ipv4();
  guard.Accepted(known, kStart);
  // Each fresh address is refused once: three spend the budget.
  for (uint32_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(guard.Check(0x0B000000 + n, {}, kStart), GuardAnswer::kAsk);
    guard.Refused(0x0B000000 + n, kStart);
  }
  EXPECT_EQ(log.lines, std::vector<std::string>{"budget empty"});
  EXPECT_EQ(guard.Check(0x0B000009, {}, kStart), GuardAnswer::kBudgetEmpty);
  EXPECT_EQ(guard.Check(0x0B000001, {}, kStart + 30), GuardAnswer::kBudgetEmpty);
  // A recent login and an exempt network keep their own rules, and their
  // refusals do not draw on the budget.
  EXPECT_EQ(guard.Check(known, {}, kStart), GuardAnswer::kAsk);
  EXPECT_EQ(guard.Check(exempt, {}, kStart), GuardAnswer::kAsk);
  guard.Refused(known, kStart);
  guard.Refused(exempt, kStart);
  // A minute gives one refusal back; spending it is not logged again.
  EXPECT_EQ(guard.Check(0x0B000009, {}, kStart + 60), GuardAnswer::kAsk);
  guard.Refused(0x0B000009, kStart + 60);
  EXPECT_EQ(guard.Check(0x0B000008, {}, kStart + 61), GuardAnswer::kBudgetEmpty);
  // Full again three minutes later: said once, by the timer's refill.
  guard.RefillBudget(kStart + 179);
  EXPECT_EQ(log.lines.size(), 1u);
  guard.RefillBudget(kStart + 240);
  guard.RefillBudget(kStart + 241);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"budget empty", "budget full"}));
  // After GuardForget without a login, a source counts as fresh again.
  for (uint32_t n = 1; n <= 3; ++n) guard.Refused(0x0C000000 + n, kStart + 86400);
  EXPECT_EQ(guard.Check(known, {}, kStart + 86400), GuardAnswer::kBudgetEmpty);
  const LoginGuardFigures figures = guard.figures();
  EXPECT_EQ(figures.budget_requests, 4u);
  EXPECT_EQ(figures.shared_budget_left, 0u);
  EXPECT_TRUE(figures.shared_budget_empty);
}

TEST(LoginGuardTest, SharedBudgetSurvivesARestartAndDoesNotOverflowAfterYears) {
  LoginGuardSettings settings;
  settings.shared_burst = 2;
  settings.shared_refill = 0xFFFFFFFFu;
  settings.network_share = 0;
  LoginGuard guard(settings);
  guard.Refused(0x0B000001, kStart);
  guard.Refused(0x0B000002, kStart);
  guard.Reconfigure(settings);
  EXPECT_EQ(guard.Check(0x0B000003, {}, kStart), GuardAnswer::kBudgetEmpty);
  EXPECT_EQ(guard.Check(0x0B000003, {}, kStart + 100LL * 365 * 86400), GuardAnswer::kAsk);
  EXPECT_EQ(guard.figures().shared_budget_left, 2u);
}

// A patient attacker on one address, at a steady pace (or as fast as the
// guard lets it): what it gets judged in 30 days, times twelve, stays under
// the whole code space, so all codes take more than a year at any pace.
TEST(LoginGuardTest, DailyRefusalsHoldAPatientAddressForAYear) {
  for (int64_t pace : {1, 15, 60, 600, 1800}) {
    LoginGuardSettings settings;
    settings.shared_burst = 0;  // one address: its own rules alone
    LoginGuard guard(settings);
    uint64_t judged = 0;
    for (int64_t now = kStart; now < kStart + 30 * 86400;) {
      if (guard.Penalised(kAttacker, now)) {
        now += std::max<int64_t>(pace, 5);
        continue;
      }
      guard.Refused(kAttacker, now);
      ++judged;
      now += pace;
    }
    EXPECT_LT(judged * 365 / 30, 65536u) << "one every " << pace << " s";
  }
  // Under the window's threshold all day, the daily count starts the longest penalty.
  LoginGuardSettings one_address;
  one_address.shared_burst = 0;
  LoginGuard guard(one_address);
  Log log;
  guard.set_observer(&log);
  for (int i = 0; i < 100; ++i) guard.Refused(kAttacker, kStart + 15 * i);
  EXPECT_EQ(log.lines, std::vector<std::string>{"start 192.0.2.7 3600"});
}

TEST(LoginGuardTest, AKnownClientNameMayAskDuringItsAddressPenalty) {
  LoginGuard guard;
  const int64_t t = kStart;
  guard.Accepted(kAttacker, t, "alice");
  for (int i = 0; i < 5; ++i) guard.Refused(kAttacker, t + 10);  // someone else on the address
  EXPECT_EQ(guard.Check(kAttacker, {}, t + 11), GuardAnswer::kPenalised);
  EXPECT_EQ(guard.Check(kAttacker, "mallory", t + 11), GuardAnswer::kPenalised);
  EXPECT_EQ(guard.Check(kNeighbour, "alice", t + 11), GuardAnswer::kAsk);
  EXPECT_EQ(guard.Check(kAttacker, "alice", t + 11), GuardAnswer::kAskAsPair);
  // The pair's own login leaves the address's penalty running.
  guard.Accepted(kAttacker, t + 11, "alice");
  EXPECT_EQ(guard.Check(kAttacker, {}, t + 12), GuardAnswer::kPenalised);
  // Its own refusals: the third in a window penalises the pair too.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(guard.Check(kAttacker, "alice", t + 12), GuardAnswer::kAskAsPair) << i;
    guard.RefusedAsPair(kAttacker, "alice", t + 12);
  }
  EXPECT_EQ(guard.Check(kAttacker, "alice", t + 13), GuardAnswer::kPenalised);
  EXPECT_EQ(guard.figures().penalised_now, 1u);
  // A pair not renewed within GuardForget is forgotten.
  LoginGuard later;
  later.Accepted(kAttacker, t, "alice");
  for (int i = 0; i < 5; ++i) later.Refused(kAttacker, t + 86400);
  EXPECT_EQ(later.Check(kAttacker, "alice", t + 86401), GuardAnswer::kPenalised);
}

// The attacker's best plan against the defaults, played out: ask the key the
// moment each penalty ends, or, once penalties reach some length, wait until
// the address is forgotten and start afresh. Every plan needs over a year.
TEST(LoginGuardTest, AllCodesFromOneAddressTakeMoreThanAYearWithTheDefaults) {
  class Length final : public LoginGuardObserver {
   public:
    void OnPenaltyStarted(const GuardSource&, uint32_t s) override { seconds = s; }
    void OnPenaltyEnded(const GuardSource&) override {}
    uint32_t seconds = 0;
  };
  constexpr int64_t kYear = 365 * 86400;
  const LoginGuardSettings defaults;
  for (uint32_t give_up = defaults.penalty_seconds; give_up <= 2 * defaults.max_penalty_seconds;
       give_up *= 2) {
    LoginGuard guard;
    Length length;
    guard.set_observer(&length);
    int64_t now = kStart;
    for (int code = 0; code < 65536; ++code) {
      length.seconds = 0;
      guard.Refused(kAttacker, now);
      if (length.seconds == 0) continue;
      now += length.seconds >= give_up ? defaults.forget_seconds : length.seconds;
    }
    EXPECT_GT(now - kStart, kYear) << "starting afresh at penalties of " << give_up << " s";
  }
}

// Clients behind one address, each with a verified certificate: an attacker's
// certificate is penalised alone; the address, the other certificates and
// the shared budget are untouched by it.
TEST(LoginGuardTest, VerifiedCertificatesAreCountedApartFromTheirAddressAndEachOther) {
  LoginGuardSettings settings;
  settings.shared_burst = 2;
  settings.shared_refill = 1;
  settings.network_share = 0;
  LoginGuard guard(settings);
  Log log;
  guard.set_observer(&log);
  const GuardSource guesser = GuardSource::Certificate(0x0123456789ABCDEFull);
  const GuardSource honest = GuardSource::Certificate(0xFEDCBA9876543210ull);
  // The kind tag keeps a certificate apart from an address with the same bits.
  const GuardSource lookalike = GuardSource::Certificate(kAttacker);
  EXPECT_NE(lookalike, GuardSource::Ipv4Block(kAttacker, 32));
  EXPECT_FALSE(guard.Exempt(lookalike));

  for (int i = 0; i < 5; ++i) guard.Refused(guesser, kStart);
  EXPECT_EQ(log.lines, std::vector<std::string>{"start certificate 0123456789abcdef 5"});
  EXPECT_EQ(guard.Check(guesser, {}, kStart + 1), GuardAnswer::kPenalised);
  EXPECT_EQ(guard.Check(honest, {}, kStart + 1), GuardAnswer::kAsk);
  EXPECT_EQ(guard.Check(kAttacker, {}, kStart + 1), GuardAnswer::kAsk);
  EXPECT_EQ(guard.Check(lookalike, {}, kStart + 1), GuardAnswer::kAsk);
  // Never logged in, yet its refusals spent nothing of the shared budget.
  EXPECT_EQ(guard.figures().shared_budget_left, 2u);

  // Fresh addresses empty the budget; certificates keep their own rules.
  guard.Refused(0x0B000001, kStart + 2);
  guard.Refused(0x0B000002, kStart + 2);
  EXPECT_EQ(guard.Check(0x0B000003, {}, kStart + 2), GuardAnswer::kBudgetEmpty);
  EXPECT_EQ(guard.Check(honest, {}, kStart + 2), GuardAnswer::kAsk);
  EXPECT_EQ(guard.Check(GuardSource::Certificate(7), {}, kStart + 2), GuardAnswer::kAsk);
}

TEST(LoginGuardTest, ACertificateTheTableHasNoRoomForDrawsOnTheSharedBudget) {
  LoginGuardSettings settings;
  settings.capacity = 1;
  settings.shared_burst = 1;
  settings.shared_refill = 1;
  settings.table_full_refuses = false;  // what GuardTableFull=1 does
  LoginGuard guard(settings);
  for (int i = 0; i < 5; ++i) guard.Refused(kAttacker, kStart);  // the one entry, penalised
  guard.Refused(0x0B000001, kStart);                             // not kept: spends the budget
  const GuardSource newcomer = GuardSource::Certificate(42);
  EXPECT_EQ(guard.Check(newcomer, {}, kStart), GuardAnswer::kBudgetEmpty);
  // With room again (the penalty over and the address quiet), it is counted on its own.
  guard.EndPenalties(kStart + 5);
  EXPECT_EQ(guard.Check(newcomer, {}, kStart + 5), GuardAnswer::kAsk);
  guard.Refused(newcomer, kStart + 5);
  EXPECT_EQ(guard.figures().tracked, 1u);
  EXPECT_EQ(guard.figures().evictions, 1u);
}

TEST(GuardSourceTest, CertificateSourceReadsTheFingerprintsHead) {
  const std::string hex = "0123456789ABCDEF" + std::string(48, 'a');
  EXPECT_EQ(CertificateSource(hex), GuardSource::Certificate(0x0123456789ABCDEFull));
  EXPECT_EQ(GuardSourceText(*CertificateSource(hex)), "certificate 0123456789abcdef");
  EXPECT_FALSE(CertificateSource(""));
  EXPECT_FALSE(CertificateSource(hex.substr(1)));
  EXPECT_FALSE(CertificateSource(hex.substr(1) + "g"));
}

}  // namespace
}  // namespace vt
