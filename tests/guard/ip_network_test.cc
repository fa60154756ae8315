#include "guard/ip_network.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

// The network as text after reading it, or "-" when it is refused.
std::string Read(const char* text) {
  const std::optional<IpNetwork> network = ParseIpNetwork(text);
  return network ? IpNetworkText(*network) : "-";
}

TEST(IpNetworkTest, ParsesWhatOperatorsWriteAndRefusesTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"192.168.1.7", "192.168.1.7"},
      {"192.168.1.7/32", "192.168.1.7"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"::1", "::1"},
      {"::1/128", "::1"},
      {"2001:db8::/32", "2001:db8::/32"},
      {"2001:DB8:0:0::/64", "2001:db8::/64"},  // shown in the usual short form
      {"::/0", "::/0"},
      {"::ffff:10.0.0.0/104", "10.0.0.0/8"},  // IPv4-mapped: the IPv4 network
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"10.1.2.3/8", "-"},  // host bits set: a typo more often than not
      {"2001:db8::1/32", "-"},
      {"10.0.0.0/33", "-"},
      {"::/129", "-"},
      {"10.0.0.0/", "-"},
      {"10.0.0.0/0x8", "-"},
      {"10.0.0.0/-8", "-"},
      {"10.0.0/8", "-"},
      {"10.0.0.256", "-"},
      {"010.0.0.1", "-"},
      {"[::1]", "-"},
      {"2001:db8::g", "-"},
      {"", "-"},
  };
  for (const auto& [text, read] : cases) EXPECT_EQ(Read(text), read) << text;
}

TEST(IpNetworkTest, ListKeepsReadableEntriesAndNamesTheOthers) {
  const IpNetworkList list =
      ParseIpNetworkList(" 10.0.0.0/8,192.168.1.0/24 ,, bogus 127.0.0.1\t2001:db8::/32 ::1");
  EXPECT_EQ(list.networks.size(), 5u);
  EXPECT_EQ(list.unreadable, std::vector<std::string>{"bogus"});
  const std::pair<const char*, bool> cases[] = {
      {"10.255.255.255", true},
      {"11.0.0.0", false},
      {"192.168.1.200", true},
      {"192.168.2.1", false},
      {"127.0.0.1", true},
      {"127.0.0.2", false},
      {"::1", true},
      {"::2", false},
      {"2001:db8:ffff::1", true},
      {"2001:db9::1", false},
      {"::ffff:10.1.2.3", true},  // a mapped peer matches as IPv4
      {"::ffff:11.1.2.3", false},
  };
  for (const auto& [address, contained] : cases) {
    EXPECT_EQ(list.Contains(*IpAddress::Parse(address)), contained) << address;
  }
  EXPECT_FALSE(ParseIpNetworkList("").Contains(*IpAddress::Parse("127.0.0.1")));
  EXPECT_FALSE(list.Contains(IpAddress()));
}

}  // namespace
}  // namespace vt
