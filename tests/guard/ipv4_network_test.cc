#include "guard/ipv4_network.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(Ipv4NetworkTest, ParsesWhatOperatorsWriteAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<Ipv4Network> network;
  };
  const Case cases[] = {
      {"10.0.0.0/8", Ipv4Network{0x0A000000, 8}},
      {"192.168.1.7", Ipv4Network{0xC0A80107, 32}},
      {"192.168.1.7/32", Ipv4Network{0xC0A80107, 32}},
      {"0.0.0.0/0", Ipv4Network{0, 0}},
      {"255.255.255.255", Ipv4Network{0xFFFFFFFF, 32}},
      {"10.1.2.3/8", std::nullopt},  // host bits set: a typo more often than not
      {"10.0.0.0/33", std::nullopt},
      {"10.0.0.0/", std::nullopt},
      {"10.0.0.0/0x8", std::nullopt},
      {"10.0.0.0/-8", std::nullopt},
      {"10.0.0/8", std::nullopt},
      {"10.0.0.256", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"::1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIpv4Network(c.text), c.network) << c.text;
}

TEST(Ipv4NetworkTest, ListKeepsReadableEntriesAndNamesTheOthers) {
  Ipv4NetworkList list = ParseIpv4NetworkList(" 10.0.0.0/8,192.168.1.0/24 ,, bogus 127.0.0.1\t");
  EXPECT_EQ(list.networks.size(), 3u);
  EXPECT_EQ(list.unreadable, std::vector<std::string>{"bogus"});
  struct Case {
    const char* address;
    bool contained;
  };
  const Case cases[] = {
      {"10.255.255.255", true}, {"11.0.0.0", false}, {"192.168.1.200", true},
      {"192.168.2.1", false},   {"127.0.0.1", true}, {"127.0.0.2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list.Contains(*ParseIpv4(c.address)), c.contained) << c.address;
  }
  EXPECT_FALSE(ParseIpv4NetworkList("").Contains(0x7F000001));
  EXPECT_EQ(Ipv4NetworkText({0xC0A80100, 24}), "192.168.1.0/24");
  EXPECT_EQ(Ipv4NetworkText({0x7F000001, 32}), "127.0.0.1");
}

}  // namespace
}  // namespace vt
