#include "client/server_address.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(ServerAddressTest, HostsPortsAndBracketedIpv6) {
  struct Case {
    const char* text;
    std::optional<ServerAddress> expected;
  } cases[] = {
      {"keyhost", ServerAddress{"keyhost", 4954}},
      {"keyhost:5000", ServerAddress{"keyhost", 5000}},
      {"127.0.0.1:1", ServerAddress{"127.0.0.1", 1}},
      {"[::1]:4960", ServerAddress{"::1", 4960}},
      {"[::1]", ServerAddress{"::1", 4954}},
      {"::1", ServerAddress{"::1", 4954}},  // a bare IPv6 address keeps its colons
      {"", std::nullopt},
      {":4954", std::nullopt},
      {"keyhost:", std::nullopt},
      {"keyhost:0", std::nullopt},
      {"keyhost:65536", std::nullopt},
      {"keyhost:0x10", std::nullopt},
      {"keyhost:+5", std::nullopt},
      {"[::1", std::nullopt},
      {"[]:4954", std::nullopt},
      {"[::1]4954", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseServerAddress(c.text), c.expected) << c.text;
  }
  EXPECT_EQ((ServerAddress{"::1", 4954}).Text(), "[::1]:4954");
  EXPECT_EQ((ServerAddress{"keyhost", 7}).Text(), "keyhost:7");
}

}  // namespace
}  // namespace vt
