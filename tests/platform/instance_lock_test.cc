#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vt {
namespace {

std::string UniqueName(const char* tag) {
  return std::string("vt-test-") + tag + "-" + std::to_string(getpid());
}

TEST(InstanceLockTest, OneHolderAtATimeAndReleasedWithTheObject) {
  std::string name = UniqueName("one");
  {
    InstanceLock first(name);
    ASSERT_TRUE(first.Acquire());
    InstanceLock second(name);
    EXPECT_FALSE(second.Acquire());
    EXPECT_EQ(second.error(), EADDRINUSE);
    EXPECT_FALSE(second.held());
    InstanceLock other(UniqueName("other"));
    EXPECT_TRUE(other.Acquire());
  }
  InstanceLock again(name);
  EXPECT_TRUE(again.Acquire());
}

TEST(InstanceLockTest, NameFromTheEnvironmentOrTheFixedGuid) {
  setenv("VTSERVER_INSTANCE_NAME", "vt-test-env", 1);
  EXPECT_EQ(InstanceLock::DefaultName(), "vt-test-env");
  unsetenv("VTSERVER_INSTANCE_NAME");
  EXPECT_EQ(InstanceLock::DefaultName(), std::string("VTServer-") + kInstanceGuid);
}

}  // namespace
}  // namespace vt
