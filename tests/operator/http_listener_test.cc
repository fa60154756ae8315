// The HTTP listener on its own: where it may listen (the address forms,
// IPv4 and IPv6), what it answers before and after the first snapshot, and
// the metrics' label values.
#include "operator/http_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "operator/http_address.h"
#include "operator/server_metrics.h"

namespace vt {
namespace {

TEST(HttpAddressTest, TakesNumericAddressesWithAPortOnly) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c :
       {Case{"127.0.0.1:4955", true}, Case{"0.0.0.0:0", true}, Case{"[::1]:4955", true},
        Case{"[::]:80", true}, Case{"", false}, Case{"localhost:4955", false},
        Case{"127.0.0.1", false}, Case{"::1:4955", false}, Case{"[::1]", false},
        Case{"127.0.0.1:65536", false}, Case{"127.0.0.1:", false}, Case{"[127.0.0.1]:80", false},
        Case{"1.2.3:80", false}, Case{"127.0.0.1:80 ", false}}) {
    std::string why;
    EXPECT_EQ(ParseHttpAddress(c.text, &why).has_value(), c.ok) << c.text << ": " << why;
    EXPECT_EQ(why.empty(), c.ok) << c.text;
  }
  EXPECT_EQ(HttpAddressProblem(""), "");  // empty: off, not a problem
  EXPECT_NE(HttpAddressProblem("localhost:80"), "");
}

TEST(SnakeCaseTest, LabelValuesHaveNoSpaces) {
  EXPECT_EQ(SnakeCase("bad magic"), "bad_magic");
  EXPECT_EQ(SnakeCase("bad check byte"), "bad_check_byte");
  EXPECT_EQ(SnakeCase("Frame incomplete, after the deadline."),
            "frame_incomplete_after_the_deadline");
  EXPECT_EQ(SnakeCase("already_snake"), "already_snake");
}

// Status line and body of one GET over a connection to `address`.
std::pair<int, std::string> Get(const sockaddr_storage& address, socklen_t length,
                                const std::string& path, const char* method = "GET") {
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return {0, ""};
  }
  const std::string request =
      std::string(method) + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return {0, ""};
  std::string answer;
  char chunk[4096];
  ssize_t n;
  while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<size_t>(n));
  close(fd);
  const size_t body = answer.find("\r\n\r\n");
  if (answer.size() < 12 || body == std::string::npos) return {0, answer};
  return {std::atoi(answer.c_str() + 9), answer.substr(body + 4)};
}

TEST(HttpListenerTest, ServesTheLatestSnapshotOverIpv4AndIpv6) {
  for (const char* where : {"127.0.0.1:0", "[::1]:0"}) {
    SCOPED_TRACE(where);
    HttpListener listener;
    std::string why;
    ASSERT_TRUE(listener.Open(where, &why)) << why;
    ASSERT_NE(listener.bound_port(), 0);
    std::string text_error;
    HttpAddress address = *ParseHttpAddress(where, &text_error);
    const uint16_t port = htons(listener.bound_port());
    if (address.address.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&address.address)->sin6_port = port;
    } else {
      reinterpret_cast<sockaddr_in*>(&address.address)->sin_port = port;
    }
    auto get = [&](const std::string& path, const char* method = "GET") {
      return Get(address.address, address.length, path, method);
    };
    EXPECT_EQ(get("/metrics").first, 503) << "nothing published yet";
    listener.Publish(std::make_shared<HttpSnapshot>(HttpSnapshot{"m 1\n", "{\"s\":1}", "{}"}));
    EXPECT_EQ(get("/metrics"), std::make_pair(200, std::string("m 1\n")));
    EXPECT_EQ(get("/api/status"), std::make_pair(200, std::string("{\"s\":1}")));
    listener.Publish(std::make_shared<HttpSnapshot>(HttpSnapshot{"m 2\n", "{}", "[]"}));
    EXPECT_EQ(get("/metrics").second, "m 2\n");
    EXPECT_EQ(get("/api/sessions").second, "[]");
    const auto page = get("/");
    EXPECT_EQ(page.first, 200);
    EXPECT_NE(page.second.find("<title>VTServer</title>"), std::string::npos);
    EXPECT_EQ(get("/", "PATCH").first, 405);
    EXPECT_EQ(get("/index.html").first, 404);
    EXPECT_EQ(get("/" + std::string(4000, 'a')).first, 414);
  }
}

TEST(HttpListenerTest, AnAddressInUseOrMistypedIsRefusedWithAReason) {
  HttpListener first;
  std::string why;
  ASSERT_TRUE(first.Open("127.0.0.1:0", &why)) << why;
  HttpListener second;
  EXPECT_FALSE(second.Open("127.0.0.1:" + std::to_string(first.bound_port()), &why));
  EXPECT_NE(why.find("in use"), std::string::npos) << why;
  EXPECT_FALSE(second.Open("localhost:80", &why));
  EXPECT_FALSE(second.is_open());
}

}  // namespace
}  // namespace vt
