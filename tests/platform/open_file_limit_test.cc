/*
 * Lowers this process's own soft descriptor limit to 64, then checks that raising it reaches the
 * hard limit and that the result and its text report the change.
 */
#include "platform/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace vt {
namespace {

TEST(OpenFileLimitTest, SoftLimitIsRaisedToTheHardOne) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The test needs a finite hard limit above 64, or there would be nothing to raise or no number
  // to compare.
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max <= 64) GTEST_SKIP() << "no finite room";
  // Only the soft limit is lowered. A hard limit once lowered could not be raised again without
  // privilege.
  limit.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

  const OpenFileLimit raised = RaiseOpenFileLimit();
  EXPECT_EQ(raised.error, 0);
  EXPECT_EQ(raised.before, 64u);
  EXPECT_EQ(raised.now, limit.rlim_max);
  EXPECT_EQ(CurrentOpenFileLimit(), limit.rlim_max);
  EXPECT_EQ(OpenFileLimitText(raised),
            "descriptor limit " + std::to_string(limit.rlim_max) + " (raised from 64)");

  const OpenFileLimit again = RaiseOpenFileLimit();  // already there: nothing changes
  EXPECT_EQ(again.before, again.now);
  EXPECT_EQ(OpenFileLimitText(again), "descriptor limit " + std::to_string(limit.rlim_max));
}

}  // namespace
}  // namespace vt
