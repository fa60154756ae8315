#include "guard/guard_source.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

GuardSource Peer(const char* text) { return *PeerSource(*IpAddress::Parse(text)); }

// Connections are counted per IPv4 address and per IPv6 /64: one host
// picks its IPv6 addresses from a whole /64 at will.
TEST(GuardSourceTest, PeersCountPerIpv4AddressAndPerIpv6Slash64) {
  EXPECT_EQ(Peer("2001:db8:0:7::1"), Peer("2001:db8:0:7:ffff:1:2:3"));
  EXPECT_NE(Peer("2001:db8:0:7::1"), Peer("2001:db8:0:8::1"));
  EXPECT_NE(Peer("192.0.2.7"), Peer("192.0.2.8"));
  EXPECT_EQ(Peer("::ffff:192.0.2.7"), Peer("192.0.2.7"));
  EXPECT_EQ(GuardSourceText(Peer("2001:db8:0:7::1")), "2001:db8:0:7::/64");
  EXPECT_EQ(GuardSourceText(Peer("192.0.2.7")), "192.0.2.7");
  EXPECT_EQ(GuardSourceText(GuardSource::Of(*IpAddress::Parse("::1"), 32, 128)), "::1");
  EXPECT_FALSE(PeerSource(IpAddress()));
}

}  // namespace
}  // namespace vt
