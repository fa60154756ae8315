// Where the announcement is made, from the listening addresses: never for
// loopback alone, every interface of a family for its wildcard (which takes
// in single addresses of that family), the address's own interface else.
#include "host/announce_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {
namespace {

// 10.0.0.0/8 and 2001:db8::/32 are on interface 3, 192.0.2.0/24 on 4.
int FakeInterfaceOf(const IpAddress& address) {
  const std::string text = address.Text();
  if (text.starts_with("10.") || text.starts_with("2001:db8:")) return 3;
  if (text.starts_with("192.0.2.")) return 4;
  return -1;
}

TEST(AnnounceScopeTest, ScopesFollowTheListeningAddresses) {
  struct Case {
    std::vector<const char*> listening;
    std::vector<AnnounceScope> scopes;
  };
  const AnnounceScope any4{AVAHI_IF_UNSPEC, AVAHI_PROTO_INET};
  const AnnounceScope any6{AVAHI_IF_UNSPEC, AVAHI_PROTO_INET6};
  const Case cases[] = {
      {{"127.0.0.1"}, {}},
      {{"127.0.0.1", "::1"}, {}},
      {{"0.0.0.0"}, {any4}},
      {{"::"}, {any6}},
      {{"0.0.0.0", "::"}, {any4, any6}},
      {{"10.0.0.5"}, {{3, AVAHI_PROTO_INET}}},
      {{"10.0.0.5", "10.0.0.6", "127.0.0.1"}, {{3, AVAHI_PROTO_INET}}},
      {{"10.0.0.5", "192.0.2.1"}, {{3, AVAHI_PROTO_INET}, {4, AVAHI_PROTO_INET}}},
      {{"10.0.0.5", "0.0.0.0"}, {any4}},
      {{"2001:db8::5", "0.0.0.0"}, {any4, {3, AVAHI_PROTO_INET6}}},
      {{"198.51.100.1"}, {}},  // on no interface: nothing to announce
  };
  for (const Case& test : cases) {
    std::vector<IpAddress> listening;
    std::string shown;
    for (const char* text : test.listening) {
      listening.push_back(*IpAddress::Parse(text));
      shown += std::string(text) + " ";
    }
    const std::vector<AnnounceScope> scopes = AnnounceScopes(listening, FakeInterfaceOf);
    ASSERT_EQ(scopes.size(), test.scopes.size()) << shown;
    for (size_t i = 0; i < scopes.size(); ++i) {
      EXPECT_EQ(scopes[i].interface, test.scopes[i].interface) << shown;
      EXPECT_EQ(scopes[i].protocol, test.scopes[i].protocol) << shown;
    }
  }
}

}  // namespace
}  // namespace vt
