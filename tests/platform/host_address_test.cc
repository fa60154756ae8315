/*
 * Compares the reported name with what gethostname returns, and accepts an address that is either
 * empty or text that inet_pton reads as IPv4.
 */
#include "platform/host_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vt {
namespace {

TEST(HostAddressTest, NameIsTheHostNameAndAddressIsDottedIpv4OrEmpty) {
  char name[256] = {};
  // The call gets one byte less than the buffer, so the zeroed last byte still ends a name that
  // fills the rest.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  HostAddress host = GetHostAddress();
  EXPECT_EQ(host.name, name);
  if (!host.address.empty()) {
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, host.address.c_str(), &parsed), 1) << host.address;
  }
}

}  // namespace
}  // namespace vt
