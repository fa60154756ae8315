/*
 * Takes real locks under names and checks who gets them, then checks how those names are chosen
 * and which ones are accepted. A lock belongs to its object: a second object with the same name is
 * refused while the first lives, and the name is free again once that object is destroyed.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vt {
namespace {

// The process id keeps two runs of these tests on one machine from refusing each other's locks.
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
    // A held lock blocks its own name only, so another name can be taken meanwhile.
    InstanceLock other(UniqueName("other"));
    EXPECT_TRUE(other.Acquire());
  }
  // The scope above has ended and destroyed the holder; no explicit release is called.
  InstanceLock again(name);
  EXPECT_TRUE(again.Acquire());
}

TEST(InstanceLockTest, NameFromTheEnvironmentOrTheFixedGuid) {
  setenv("VTSERVER_INSTANCE_NAME", "vt-test-env", 1);
  EXPECT_EQ(InstanceLock::DefaultName(), "vt-test-env");
  unsetenv("VTSERVER_INSTANCE_NAME");
  EXPECT_EQ(InstanceLock::DefaultName(), std::string("VTServer-") + kInstanceGuid);
}

TEST(InstanceLockTest, NamedInstancesHaveLocksOfTheirOwn) {
  const std::string a = InstanceLock::NameFor("key-a");
  EXPECT_EQ(a, std::string("VTServer-") + kInstanceGuid + "-key-a");
  EXPECT_NE(a, InstanceLock::NameFor("key-b"));
  // The longest name allowed still fits an abstract socket name.
  std::string longest_name = std::to_string(getpid());
  // Pads to exactly 48 characters, the longest length accepted: a four-digit process id gets 44
  // x's in front.
  longest_name.insert(0, 48 - longest_name.size(), 'x');
  ASSERT_TRUE(InstanceLock::CheckInstanceName(longest_name).empty());
  InstanceLock longest(InstanceLock::NameFor(longest_name));
  EXPECT_TRUE(longest.Acquire()) << longest.error();
}

TEST(InstanceLockTest, InstanceNamesAreCheckedBeforeUse) {
  struct Case {
    std::string name;
    bool valid;
  };
  // An empty result from CheckInstanceName means the name is good. The name with a NUL inside
  // needs its explicit length of 3, or the string would end after "a" and test something else.
  const Case cases[] = {
      {"b", true},
      {"key-2", true},
      {"usb:1.2@host_a", true},
      {"", false},
      {std::string(48, 'x'), true},
      {std::string(49, 'x'), false},
      {"a/b", false},
      {"a b", false},
      {std::string("a\0b", 3), false},
      {"\xc3\xa9", false},
      {".", false},
      {"..", false},
      {"...", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstanceLock::CheckInstanceName(c.name).empty(), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace vt
