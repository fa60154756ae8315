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
  EXPECT_FALSE(defaults.restrict_connections);
  EXPECT_TRUE(defaults.problems.empty());

  AccessSettings set = ReadFrom(dir,
                                "GuardRefusals=3\nGuardWindow=120\nGuardPenalty=2\n"
                                "GuardMaxPenalty=0x100\nGuardForget=600\nGuardPrefix=24\n"
                                "GuardAddresses=1000\nguardexempt = 10.0.0.0/8\n"
                                "AllowFrom=10.0.0.0/8, 192.168.1.0/24\n");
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
  EXPECT_TRUE(set.problems.empty());
}

TEST(AccessSettingsTest, UnusableValuesKeepTheirDefaultAndAreReported) {
  struct Case {
    const char* text;
    const char* problem;  // the start of the one problem reported
  };
  const Case cases[] = {
      {"GuardPrefix=33\n", "GuardPrefix: '33' is not a number from 0 to 32; using 32"},
      {"GuardWindow=0\n", "GuardWindow: '0' is not a number from 1"},
      {"GuardAddresses=0x7FFFFFFF\n", "GuardAddresses: '0x7FFFFFFF' is not a number from 1"},
      {"GuardRefusals=five\n", "GuardRefusals: 'five' is not a number"},
      {"GuardPenalty=60\nGuardMaxPenalty=30\n", "GuardMaxPenalty is below GuardPenalty; using 60"},
      {"GuardExempt=10.0.0.0/8 10.1.2.3/8\n", "GuardExempt: '10.1.2.3/8' is not a network"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    AccessSettings access = ReadFrom(dir, c.text);
    ASSERT_EQ(access.problems.size(), 1u) << c.text;
    EXPECT_EQ(access.problems[0].rfind(c.problem, 0), 0u) << access.problems[0];
  }
  EXPECT_EQ(ReadFrom(dir, "GuardPrefix=33\n").guard.prefix, 32u);
}

TEST(AccessSettingsTest, AnAllowListWithNothingReadableLetsNoOneIn) {
  test::TempDir dir;
  AccessSettings access = ReadFrom(dir, "AllowFrom=10.0.0/8\n");
  EXPECT_TRUE(access.restrict_connections);
  EXPECT_FALSE(access.allow_from.Contains(0x0A000001));
  EXPECT_EQ(access.problems.size(), 2u);
  EXPECT_FALSE(ReadFrom(dir, "AllowFrom=\n").restrict_connections);  // empty: everyone
}

}  // namespace
}  // namespace vt
