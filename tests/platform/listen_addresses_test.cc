#include "platform/listen_addresses.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

// What is read from the setting, as the start line names it.
std::string Listening(const char* text) {
  return ListeningText(ParseListenAddresses(text).addresses);
}

TEST(ListenAddressesTest, ReadAsWrittenAndNamedAsBound) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.0.0.0", "every IPv4 address"},
      {"127.0.0.1", "127.0.0.1 only"},
      {"127.0.0.1, [::1]", "127.0.0.1 and [::1] only"},
      {"::1 127.0.0.1 [::1]", "[::1] and 127.0.0.1 only"},  // each once
      {"0.0.0.0 [::]", "every IPv4 address and every IPv6 address"},
      {"[2001:DB8::7] 192.0.2.1 10.0.0.1", "[2001:db8::7], 192.0.2.1 and 10.0.0.1 only"},
      {"[127.0.0.1] localhost", "no address"},
  };
  for (const auto& [text, listening] : cases) EXPECT_EQ(Listening(text), listening) << text;
  EXPECT_EQ(ParseListenAddresses("[127.0.0.1] localhost").unreadable,
            (std::vector<std::string>{"[127.0.0.1]", "localhost"}));
}

// Two listeners take one port when the ports are equal (and not 0, the
// kernel's pick) and an address of each overlaps: equal, or one is every
// address of the same family.
TEST(ListenAddressesTest, PortClashNeedsOnePortAndOverlappingAddresses) {
  const struct {
    uint32_t port_a;
    const char* a;
    uint32_t port_b;
    const char* b;
    const char* at;  // null: no clash
  } cases[] = {
      {4957, "127.0.0.1", 4957, "127.0.0.1", "127.0.0.1"},
      {4957, "127.0.0.1", 4957, "127.0.0.2", nullptr},  // one port, other addresses
      {4957, "0.0.0.0", 4957, "127.0.0.1", "0.0.0.0"},
      {4957, "127.0.0.1", 4957, "0.0.0.0", "127.0.0.1"},
      {4957, "0.0.0.0", 4957, "[::]", nullptr},  // the families never overlap
      {4957, "[::]", 4957, "[::1]", "[::]"},
      {4957, "[::1]", 4957, "127.0.0.1", nullptr},
      {4957, "10.1.2.3 127.0.0.1", 4957, "192.0.2.1 127.0.0.1", "127.0.0.1"},
      {4957, "127.0.0.1", 4958, "127.0.0.1", nullptr},
      {0, "127.0.0.1", 0, "127.0.0.1", nullptr},  // both the kernel's pick
      {4957, "", 4957, "127.0.0.1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const std::optional<IpAddress> at =
        PortClashAddress(c.port_a, ParseListenAddresses(c.a).addresses, c.port_b,
                         ParseListenAddresses(c.b).addresses);
    if (c.at == nullptr) {
      EXPECT_FALSE(at.has_value()) << ListenAddressText(*at);
    } else {
      ASSERT_TRUE(at.has_value());
      EXPECT_EQ(ListenAddressText(*at), c.at);
    }
  }
}

TEST(ListenAddressesTest, ATlsPortOnTheClearPortSaysWhere) {
  const std::vector<IpAddress> addresses = ParseListenAddresses("127.0.0.1 [::1]").addresses;
  EXPECT_EQ(TlsPortClash(4957, 4957, addresses),
            "TlsPort 4957 is the clear port (Port) at 127.0.0.1");
  EXPECT_EQ(TlsPortClash(4957, 0, addresses), "");  // no TLS port
  EXPECT_EQ(TlsPortClash(4957, 4958, addresses), "");
  EXPECT_EQ(TlsPortClash(4957, 4957, {}), "");  // listening nowhere
}

}  // namespace
}  // namespace vt
