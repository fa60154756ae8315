#include "guard/login_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {
namespace {

constexpr int64_t kStart = 1'700'000'000;
const uint32_t kAttacker = *ParseIpv4("192.0.2.7");
const uint32_t kNeighbour = *ParseIpv4("192.0.2.8");  // same /24, another /32

class Log final : public LoginGuardObserver {
 public:
  void OnPenaltyStarted(const Ipv4Network& block, uint32_t seconds) override {
    lines.push_back("start " + Ipv4NetworkText(block) + " " + std::to_string(seconds));
  }
  void OnPenaltyEnded(const Ipv4Network& block) override {
    lines.push_back("end " + Ipv4NetworkText(block));
  }
  std::vector<std::string> lines;
};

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
  exempt.exempt = ParseIpv4NetworkList("198.51.100.0/24, 192.0.2.0/28");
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
        guard.Accepted(kAttacker);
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

TEST(LoginGuardTest, MemoryIsBoundedAndPenaltiesAreForgottenLast) {
  LoginGuardSettings settings;
  settings.capacity = 3;
  LoginGuard guard(settings);
  for (int i = 0; i < 5; ++i) guard.Refused(kAttacker, kStart);  // penalised
  // Many other addresses, one refusal each: the quiet ones make room for each other.
  for (uint32_t n = 1; n <= 100; ++n) guard.Refused(0x0A000000 + n, kStart + 1);
  EXPECT_EQ(guard.figures().tracked, 3u);
  EXPECT_TRUE(guard.Penalised(kAttacker, kStart + 2));
  // With every slot penalised, the oldest penalty goes first.
  const uint32_t second = 0x0A000063, third = 0x0A000064;
  for (int i = 0; i < 4; ++i) guard.Refused(second, kStart + 2);
  for (int i = 0; i < 4; ++i) guard.Refused(third, kStart + 2);
  EXPECT_EQ(guard.figures().penalised_now, 3u);
  for (int i = 0; i < 5; ++i) guard.Refused(0x0B000001, kStart + 3);
  EXPECT_FALSE(guard.Penalised(kAttacker, kStart + 3));
  EXPECT_TRUE(guard.Penalised(second, kStart + 3));
  EXPECT_TRUE(guard.Penalised(0x0B000001, kStart + 3));
  EXPECT_EQ(guard.figures().tracked, 3u);
}

// The attacker's best plan against the defaults, played out: ask the key the
// moment each penalty ends, or, once penalties reach some length, wait until
// the address is forgotten and start afresh. Every plan needs over a year.
TEST(LoginGuardTest, AllCodesFromOneAddressTakeMoreThanAYearWithTheDefaults) {
  class Length final : public LoginGuardObserver {
   public:
    void OnPenaltyStarted(const Ipv4Network&, uint32_t s) override { seconds = s; }
    void OnPenaltyEnded(const Ipv4Network&) override {}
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

}  // namespace
}  // namespace vt
