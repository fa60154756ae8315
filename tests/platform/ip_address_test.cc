// Peer addresses as numbers: parsed and printed both ways, the IPv4 that
// the login guard counts (an IPv4-mapped IPv6 address included), equality
// and the hash that keys tables by address.
#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <unordered_set>

namespace vt {
namespace {

TEST(IpAddressTest, TextIpv4AndFamily) {
  struct Case {
    const char* text;
    IpAddress::Family family;
    std::optional<uint32_t> ipv4;
    const char* printed;
  };
  const Case kCases[] = {
      {"192.0.2.7", IpAddress::Family::kIpv4, 0xC0000207, "192.0.2.7"},
      {"0.0.0.0", IpAddress::Family::kIpv4, 0, "0.0.0.0"},
      {"::ffff:10.1.2.3", IpAddress::Family::kIpv6, 0x0A010203, "::ffff:10.1.2.3"},
      {"2001:db8::1", IpAddress::Family::kIpv6, std::nullopt, "2001:db8::1"},
      {"::1", IpAddress::Family::kIpv6, std::nullopt, "::1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::optional<IpAddress> ip = IpAddress::Parse(c.text);
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->family(), c.family);
    EXPECT_EQ(ip->Ipv4(), c.ipv4);
    EXPECT_EQ(ip->Text(), c.printed);
  }
  for (const char* bad : {"", "1.2.3", "1.2.3.256", " 1.2.3.4", "localhost", "1:2:3"}) {
    EXPECT_FALSE(IpAddress::Parse(bad)) << bad;
  }
  EXPECT_EQ(IpAddress().Text(), "");
  EXPECT_EQ(IpAddress::FromIpv4(0x7F000001).Text(), "127.0.0.1");
}

TEST(IpAddressTest, FromSocketAddressesOfBothFamilies) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(0x0A000001);
  auto v4 = IpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&in), sizeof in);
  ASSERT_TRUE(v4);
  EXPECT_EQ(*v4, IpAddress::FromIpv4(0x0A000001));
  EXPECT_FALSE(IpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&in), sizeof in - 1));

  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::2", &in6.sin6_addr), 1);
  auto v6 = IpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&in6), sizeof in6);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->Text(), "2001:db8::2");

  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_FALSE(IpAddress::FromSockaddr(&other, sizeof other));
}

TEST(IpAddressTest, EqualityAndHashTellFamiliesApart) {
  // The same four bytes as IPv4 and as an IPv4-mapped IPv6 address: one
  // guard block, but two different peers on the wire.
  const IpAddress v4 = *IpAddress::Parse("10.1.2.3");
  const IpAddress mapped = *IpAddress::Parse("::ffff:10.1.2.3");
  EXPECT_NE(v4, mapped);
  EXPECT_EQ(v4.Ipv4(), mapped.Ipv4());
  std::unordered_set<IpAddress> set = {v4, mapped, *IpAddress::Parse("10.1.2.3")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(IpAddress::FromIpv4(0x0A010203)));
  // A peer is kept unmapped: it then shows and matches as the IPv4 address.
  EXPECT_EQ(mapped.Unmapped(), v4);
  EXPECT_EQ(mapped.Unmapped().Text(), "10.1.2.3");
  EXPECT_EQ(IpAddress::Parse("2001:db8::1")->Unmapped().Text(), "2001:db8::1");
}

}  // namespace
}  // namespace vt
