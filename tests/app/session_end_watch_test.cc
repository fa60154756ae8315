/*
 * Raises each termination signal twice under a live watch and pumps the event loop to see its
 * callback run once, then checks that the earlier handler is back.
 */
#include "app/session_end_watch.h"

#include <gtest/gtest.h>

#include <csignal>

#include "tests/app/qt_test_env.h"

namespace vt {
namespace {

extern "C" void MarkerHandler(int /*signal*/) {}

TEST(SessionEndWatchTest, EachSignalRunsTheEndOnQtsThreadAndTheOldHandlingComesBack) {
  testing::QtApp();
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    // Gives the later comparison a known handler to recognise.
    struct sigaction marker {};
    marker.sa_handler = MarkerHandler;
    sigemptyset(&marker.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(signal, &marker, &before), 0);
    {
      int ends = 0;
      SessionEndWatch watch([&] { ++ends; });
      ASSERT_TRUE(watch.ok());
      raise(signal);
      raise(signal);
      EXPECT_EQ(ends, 0) << "the handler itself runs nothing";
      EXPECT_TRUE(testing::PumpUntil([&] { return ends > 0; })) << signal;
      EXPECT_EQ(ends, 1) << "signals that arrived together end once";

      SessionEndWatch second([] {});
      EXPECT_FALSE(second.ok()) << "only one watch at a time";
    }
    struct sigaction after {};
    // Restores the disposition found before this pass and, in the same call, reads the one the
    // watch left behind.
    sigaction(signal, &before, &after);
    EXPECT_EQ(after.sa_handler, &MarkerHandler) << signal;
  }
}

}  // namespace
}  // namespace vt
