#include "guard/guard_source.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

GuardSource Peer(const char* text, bool loopback_one_source = false) {
  return *PeerSource(*IpAddress::Parse(text), loopback_one_source);
}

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
  EXPECT_FALSE(PeerSource(IpAddress(), true));
}

// This machine is one source, whichever loopback address it uses; counted
// apart on request. Addresses next to the loopback range are not it.
TEST(GuardSourceTest, EveryLoopbackAddressIsThisMachine) {
  const GuardSource machine = Peer("127.0.0.1", true);
  for (const char* text : {"127.0.0.1", "127.1.2.3", "127.255.255.254", "::1", "::ffff:127.0.0.1",
                           "::ffff:127.9.8.7"}) {
    EXPECT_EQ(Peer(text, true), machine) << text;
    EXPECT_EQ(*AddressPeer(*IpAddress::Parse(text), true), GuardSource::Ipv4Block(0x7F000001, 32))
        << text;
  }
  EXPECT_NE(Peer("127.1.2.3"), Peer("127.0.0.1"));
  EXPECT_NE(Peer("::1"), Peer("127.0.0.1"));
  for (const char* text : {"126.255.255.255", "128.0.0.1", "::2", "::127.0.0.1", "fe80::1"}) {
    EXPECT_FALSE(IsLoopback(*IpAddress::Parse(text))) << text;
    EXPECT_EQ(Peer(text, true), Peer(text)) << text;
  }
}

}  // namespace
}  // namespace vt
