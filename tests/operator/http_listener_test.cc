// The HTTP listener on its own: where it may listen (the address forms,
// IPv4 and IPv6), what it answers before and after the first snapshot, its
// routing, a crowd from one address, TLS and Basic authentication, and the
// metrics' label values.
#include "operator/http_listener.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "operator/http_address.h"
#include "operator/http_route.h"
#include "operator/server_metrics.h"
#include "tests/support/connect_from.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"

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
    const auto now = std::chrono::steady_clock::now();
    EXPECT_FALSE(listener.Wanted(now)) << "nobody asked: no snapshot is made";
    EXPECT_EQ(get("/metrics").first, 503) << "nothing published yet";
    EXPECT_TRUE(listener.Wanted(std::chrono::steady_clock::now()));
    EXPECT_FALSE(listener.Wanted(std::chrono::steady_clock::now() + HttpListener::kWantedFor));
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

TEST(HttpRouteTest, PathsMatchExactlyAndMethodsAreReadOnly) {
  struct Case {
    const char* method;
    std::string path;
    unsigned status;
  };
  for (const Case& c :
       {Case{"GET", "/", 200}, Case{"HEAD", "/metrics", 200}, Case{"GET", "/api/status", 200},
        Case{"GET", "/api/sessions", 200}, Case{"GET", "/metrics/", 404},
        Case{"GET", "/METRICS", 404}, Case{"GET", std::string("/metrics\0.html", 13), 404},
        Case{"GET", "/api", 404}, Case{"POST", "/metrics", 405}, Case{"get", "/metrics", 405},
        Case{"GET", "/" + std::string(3000, 'a'), 414}}) {
    EXPECT_EQ(RouteHttpRequest(c.method, c.path).status, c.status) << c.method << " " << c.path;
  }
}

TEST(HttpRouteTest, AnEncodedNulIsNotDecoded) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c :
       {Case{"/metrics%00.html", "/metrics%00.html"}, Case{"/%6Detrics", "/metrics"},
        Case{"/a%2", "/a%2"}, Case{"/a%zz", "/a%zz"}, Case{"%", "%"}, Case{"/a%2500", "/a%00"}}) {
    std::string text = c.in;
    text.resize(UnescapeHttpPath(text.data()));
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// The peer closed `fd` within `bound`.
bool ClosedWithin(int fd, std::chrono::milliseconds bound) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
  char byte;
  return recv(fd, &byte, 1, 0) <= 0;
}

// One address holding far more connections than it may, each with half a
// head: the ones over its share are closed at once, the rest at the head
// deadline, and another address is served all the while.
TEST(HttpListenerTest, ACrowdFromOneAddressLeavesRoomForAnother) {
  HttpLimits limits;
  limits.head_deadline = std::chrono::milliseconds(1500);
  HttpListener listener(limits);
  std::string why;
  ASSERT_TRUE(listener.Open("0.0.0.0:0", &why)) << why;
  listener.Publish(std::make_shared<HttpSnapshot>(HttpSnapshot{"m 1\n", "{}", "{}"}));
  std::vector<int> holders;
  for (int i = 0; i < 300; ++i) {
    const int fd = test::ConnectFrom("127.0.0.1", listener.bound_port());
    ASSERT_GE(fd, 0);
    send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    holders.push_back(fd);
  }
  // Closed at accept, which may come a little after the connect.
  for (size_t i = limits.per_address; i < holders.size(); ++i) {
    EXPECT_TRUE(ClosedWithin(holders[i], std::chrono::milliseconds(10000))) << i;
  }
  for (int i = 0; i < 20; ++i) {
    const int fd = test::ConnectFrom("127.0.0.2", listener.bound_port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    ssize_t n;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
    EXPECT_NE(answer.find("\r\nAge: "), std::string::npos) << "the snapshot's age";
    EXPECT_TRUE(answer.ends_with("\r\n\r\nm 1\n")) << answer;
  }
  for (size_t i = 0; i < limits.per_address; ++i) {
    EXPECT_TRUE(ClosedWithin(holders[i], std::chrono::milliseconds(20000))) << "head deadline";
  }
  for (int fd : holders) close(fd);
}

// An HTTPS GET from 127.0.0.1 with `authorization` (empty: none); the
// status, the body and the server certificate's common name.
struct TlsAnswer {
  int status = 0;
  std::string body;
  std::string common_name;
};
TlsAnswer TlsGet(uint16_t port, const std::string& path, const std::string& authorization) {
  // The server may close a connection as it is written to (a reload does).
  signal(SIGPIPE, SIG_IGN);
  TlsAnswer out;
  const int fd = test::ConnectFrom("127.0.0.1", port);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  if (SSL_connect(ssl.get()) == 1) {
    if (X509* peer = SSL_get1_peer_certificate(ssl.get())) {
      char name[256] = "";
      X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
      out.common_name = name;
      X509_free(peer);
    }
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
    request += "\r\n";
    SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
    std::string answer;
    char chunk[4096];
    int n;
    while ((n = SSL_read(ssl.get(), chunk, sizeof chunk)) > 0) answer.append(chunk, n);
    const size_t body = answer.find("\r\n\r\n");
    if (answer.size() >= 12 && body != std::string::npos) {
      out.status = std::atoi(answer.c_str() + 9);
      out.body = answer.substr(body + 4);
    }
  }
  ERR_clear_error();
  close(fd);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HttpListenerTest, OverTlsWithUsersOnlyValidCredentialsSeeAFigure) {
  test::TempDir dir;
  test::TestPki pki(dir.path());
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  ASSERT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
  crypt_data data{};
  HttpSecurity security{ReadFile(pki.server.cert_file), ReadFile(pki.server.key_file),
                        HttpUsers{{"prom", crypt_rn("pw", salt, &data, sizeof data)}}};
  HttpListener listener;
  std::string why;
  ASSERT_TRUE(listener.Open("127.0.0.1:0", &why, security)) << why;
  EXPECT_TRUE(listener.tls());
  EXPECT_TRUE(listener.authenticated());
  listener.Publish(std::make_shared<HttpSnapshot>(HttpSnapshot{"vt_figure 42\n", "{}", "{}"}));
  const uint16_t port = listener.bound_port();
  const std::string right = "Basic cHJvbTpwdw==";  // prom:pw
  const TlsAnswer allowed = TlsGet(port, "/metrics", right);
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body, "vt_figure 42\n");
  EXPECT_EQ(allowed.common_name, "vtserver.test");
  for (const std::string& wrong : {std::string(), std::string("Basic cHJvbTp4"), right + "x"}) {
    const TlsAnswer refused = TlsGet(port, "/metrics", wrong);
    EXPECT_EQ(refused.status, 401) << wrong;
    EXPECT_EQ(refused.body.find("42"), std::string::npos) << refused.body;
  }
  EXPECT_EQ(TlsGet(port, "/nothing", "").status, 401) << "not even whether a path exists";
  // Plain HTTP on the TLS port gets nothing.
  const HttpAddress plain = *ParseHttpAddress("127.0.0.1:" + std::to_string(port), &why);
  EXPECT_EQ(Get(plain.address, plain.length, "/metrics").first, 0);

  // New files: new handshakes get the new certificate; the old users are gone.
  const test::CertificateAndKey renewed =
      test::MakeCertificate(dir.path(), "renewed", test::Spec("renewed.test"), &pki.ca);
  ASSERT_TRUE(
      listener.Secure({ReadFile(renewed.cert_file), ReadFile(renewed.key_file), HttpUsers{}}, &why))
      << why;
  TlsAnswer after;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        after = TlsGet(port, "/metrics", right);
        return after.common_name == "renewed.test";
      },
      std::chrono::milliseconds(10000)));
  EXPECT_EQ(after.status, 401);
  EXPECT_FALSE(listener.Secure({"not a certificate", "nor a key", std::nullopt}, &why));
  EXPECT_EQ(TlsGet(port, "/metrics", "").common_name, "renewed.test") << "kept on a bad reload";
}

}  // namespace
}  // namespace vt
