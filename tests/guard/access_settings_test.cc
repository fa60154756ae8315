#include "guard/access_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace vt {
namespace {

AccessSettings ReadFrom(const test::TempDir& dir, const std::string& text) {
  const std::string path = dir.File("vt.conf");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return ReadAccessSettings(SettingsStore(path));
}

TEST(AccessSettingsTest, DefaultsAreOnAndEveryValueIsASetting) {
  test::TempDir dir;
  AccessSettings defaults = ReadFrom(dir, "Port=4954\n");
  EXPECT_EQ(defaults.guard.refusals, 5u);
  EXPECT_EQ(defaults.guard.prefix, 32u);
  EXPECT_TRUE(defaults.guard.loopback_one_source);
  EXPECT_EQ(defaults.guard.network_share, 16u);
  EXPECT_TRUE(defaults.guard.table_full_refuses);
  EXPECT_FALSE(defaults.restrict_connections);
  EXPECT_TRUE(defaults.problems.empty());

  AccessSettings set = ReadFrom(dir,
                                "GuardRefusals=3\nGuardWindow=120\nGuardPenalty=2\n"
                                "GuardMaxPenalty=0x100\nGuardForget=600\nGuardPrefix=24\n"
                                "GuardAddresses=1000\nguardexempt = 10.0.0.0/8\n"
                                "AllowFrom=10.0.0.0/8, 192.168.1.0/24\n"
                                "GuardLoopbackOneSource=0\nGuardNetworkShare=8\n"
                                "GuardNetworkPrefix=16\nGuardNetworkPrefix6=56\n"
                                "GuardNetworks=100\nGuardTableFull=1\n");
  EXPECT_EQ(set.guard.refusals, 3u);
  EXPECT_EQ(set.guard.window_seconds, 120u);
  EXPECT_EQ(set.guard.penalty_seconds, 2u);
  EXPECT_EQ(set.guard.max_penalty_seconds, 256u);
  EXPECT_EQ(set.guard.forget_seconds, 600u);
  EXPECT_EQ(set.guard.prefix, 24u);
  EXPECT_EQ(set.guard.capacity, 1000u);
  EXPECT_EQ(set.guard.exempt.networks.size(), 1u);
  EXPECT_TRUE(set.restrict_connections);
  EXPECT_EQ(set.allow_from.networks.size(), 2u);
  EXPECT_FALSE(set.guard.loopback_one_source);
  EXPECT_EQ(set.guard.network_share, 8u);
  EXPECT_EQ(set.guard.network_prefix, 16u);
  EXPECT_EQ(set.guard.network_prefix6, 56u);
  EXPECT_EQ(set.guard.networks, 100u);
  EXPECT_FALSE(set.guard.table_full_refuses);
  EXPECT_TRUE(set.problems.empty());
}

// Each unusable value takes its default silently (the settings check reports
// it, with its line); what only the values together show is a problem here.
TEST(AccessSettingsTest, UnusableValuesKeepTheirDefault) {
  test::TempDir dir;
  const AccessSettings access = ReadFrom(dir,
                                         "GuardPrefix=33\nGuardWindow=0\nGuardRefusals=five\n"
                                         "GuardAddresses=0x7FFFFFFF\nGuardDelay=60001\n"
                                         "GuardExempt=10.0.0.0/8 10.1.2.3/8\n");
  EXPECT_EQ(access.guard.prefix, 32u);
  EXPECT_EQ(access.guard.window_seconds, 60u);
  EXPECT_EQ(access.guard.refusals, 5u);
  EXPECT_EQ(access.guard.capacity, 65536u);
  EXPECT_EQ(access.penalised_delay_ms, 1000u);
  EXPECT_EQ(access.guard.exempt.networks.size(), 1u);
  EXPECT_TRUE(access.problems.empty());
}

TEST(AccessSettingsTest, WhatTheValuesSayTogetherIsReportedAgainstOne) {
  struct Case {
    const char* text;
    const SettingRow* setting;
    const char* problem;
  };
  const Case cases[] = {
      {"GuardPenalty=60\nGuardMaxPenalty=30\n", &setting::kGuardMaxPenalty,
       "GuardMaxPenalty is below GuardPenalty; using 60"},
      {"GuardRefusals=0\n", &setting::kGuardRefusals,
       "GuardRefusals=0 turns the login guard off: access codes may be tried without limit"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    AccessSettings access = ReadFrom(dir, c.text);
    ASSERT_EQ(access.problems.size(), 1u) << c.text;
    EXPECT_EQ(access.problems[0].setting, c.setting) << c.text;
    EXPECT_EQ(access.problems[0].text, c.problem);
  }
  EXPECT_EQ(ReadFrom(dir, "GuardPenalty=60\nGuardMaxPenalty=30\n").guard.max_penalty_seconds, 60u);
  EXPECT_EQ(ReadFrom(dir, "GuardRefusals=0\n").guard.refusals, 0u);
}

TEST(AccessSettingsTest, AnAllowListWithNothingReadableLetsNoOneIn) {
  test::TempDir dir;
  AccessSettings access = ReadFrom(dir, "AllowFrom=10.0.0/8\n");
  EXPECT_TRUE(access.restrict_connections);
  EXPECT_FALSE(access.allow_from.Contains(IpAddress::FromIpv4(0x0A000001)));
  EXPECT_FALSE(ReadFrom(dir, "AllowFrom=\n").restrict_connections);  // empty: everyone
  EXPECT_EQ(NetworkListProblems(setting::kAllowFrom, "10.0.0/8"),
            (std::vector<std::string>{"AllowFrom: '10.0.0/8' is not a network; skipped",
                                      "AllowFrom has no readable network; no one may connect"}));
  // An exemption list with nothing readable exempts no one; that is all.
  EXPECT_EQ(NetworkListProblems(setting::kGuardExempt, "10.0.0/8"),
            (std::vector<std::string>{"GuardExempt: '10.0.0/8' is not a network; skipped"}));
  EXPECT_TRUE(NetworkListProblems(setting::kAllowFrom, "10.0.0.0/8, 192.0.2.7").empty());
  EXPECT_TRUE(NetworkListProblems(setting::kAllowFrom, "::1 2001:db8::/32").empty());
}

}  // namespace
}  // namespace vt
