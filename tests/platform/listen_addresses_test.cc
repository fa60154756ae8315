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

}  // namespace
}  // namespace vt
