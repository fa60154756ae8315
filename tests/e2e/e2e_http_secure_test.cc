// The HTTP view with TLS and users, and its refusals, end to end: a real
// Prometheus scrapes vtserverd over TLS with Basic authentication; requests
// without valid credentials get 401 and no figure; a users file others may
// read, or an HttpListen on the server's own port, leaves the view closed,
// and the log, vtserverctl check, status and metrics say so.
#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>

#include "tests/e2e/e2e_http_util.h"
#include "tests/e2e/program.h"
#include "tests/support/connect_from.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"

namespace vt::test {
namespace {

using json = nlohmann::json;

constexpr milliseconds kWait{10000};

std::string Bcrypt(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn("$2b$", 5, nullptr, 0, salt, sizeof salt), nullptr);
  auto data = std::make_unique<crypt_data>();
  return crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
}

// Status and body of an HTTPS GET to 127.0.0.1:`port`, trusting `ca_file`.
std::pair<int, std::string> HttpsGet(uint16_t port, const std::string& ca_file,
                                     const std::string& path, const std::string& authorization) {
  // The server may close a connection as it is written to (a reload does).
  signal(SIGPIPE, SIG_IGN);
  const int fd = ConnectFrom("127.0.0.1", port);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  SSL_CTX_load_verify_locations(context.get(), ca_file.c_str(), nullptr);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  std::string answer;
  if (SSL_connect(ssl.get()) == 1) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
    request += "\r\n";
    SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
    char chunk[4096];
    int n;
    while ((n = SSL_read(ssl.get(), chunk, sizeof chunk)) > 0) answer.append(chunk, n);
  }
  ERR_clear_error();
  close(fd);
  const size_t body = answer.find("\r\n\r\n");
  if (answer.size() < 12 || body == std::string::npos) return {0, answer};
  return {std::atoi(answer.c_str() + 9), answer.substr(body + 4)};
}

class HttpSecureTest : public ::testing::Test {
 protected:
  // vtserverd with `settings` (and Port=0), its control socket in the test's
  // folder; the HTTP view asked for at 127.0.0.1:0 unless `http` says else.
  void Start(const std::string& settings, const std::string& http = "127.0.0.1:0",
             const std::vector<std::string>& options = {}) {
    std::ofstream(settings_path) << "Port=0\nHttpListen=" << http << "\n" << settings;
    const std::string instance = "VTSERVER_INSTANCE_NAME=vt-e2e-" + std::to_string(getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    daemon = std::make_unique<Program>(
        BuildPath("daemon/vtserverd"),
        [&] {
          std::vector<std::string> args = {"--settings", settings_path, "--emulate-key",
                                           "--control", control_path};
          args.insert(args.end(), options.begin(), options.end());
          return args;
        }(),
        std::vector<std::string>{instance});
    ASSERT_TRUE(daemon->started());
  }

  // The view over TLS with one user; its port, 0 when it did not open.
  uint16_t StartSecured(const std::string& user, const std::string& password) {
    const std::string users = dir.File("http-users");
    std::ofstream(users) << user << ":" << Bcrypt(password) << "\n";
    chmod(users.c_str(), 0640);
    Start("HttpCertificate=" + pki.server.cert_file + "\nHttpPrivateKey=" + pki.server.key_file +
          "\nHttpUsers=" + users + "\n");
    return HttpPort();
  }

  // The view's line at start, once the server has started too.
  std::string HttpLine() {
    const std::string line = daemon->WaitForLine("HTTP view at", kWait).value_or("");
    EXPECT_TRUE(daemon->WaitForLine("started:", kWait)) << daemon->output();
    return line;
  }

  uint16_t HttpPort() {
    const std::string line = HttpLine();
    std::smatch match;
    if (!std::regex_search(line, match, std::regex("\\(bound ([0-9]+)\\)"))) return 0;
    return static_cast<uint16_t>(std::stoi(match[1]));
  }

  // vtserverctl's exit status and output.
  std::pair<int, std::string> Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--socket", control_path};
    all.insert(all.end(), args.begin(), args.end());
    Program ctl(BuildPath("tools/vtserverctl"), all);
    const int status = ctl.WaitExit(kWait).value_or(-1);
    return {status, ctl.output()};
  }

  // The view is closed, and every place that says so says so.
  void ExpectClosedEverywhere(const std::string& why) {
    const std::string line = HttpLine();
    EXPECT_NE(line.find("not listening: "), std::string::npos) << daemon->output();
    EXPECT_NE(line.find(why), std::string::npos) << line;
    const auto [status, check] = Ctl({"check"});
    EXPECT_EQ(status, 1) << check;
    EXPECT_NE(check.find("degraded: "), std::string::npos) << check;
    EXPECT_NE(check.find("HTTP view"), std::string::npos) << check;
    const json answer = json::parse(Ctl({"--json", "status"}).second, nullptr, false);
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["http"]["listening"], false);
    EXPECT_NE(answer["http"]["not_listening_because"].get<std::string>().find(why),
              std::string::npos);
    EXPECT_NE(Ctl({"metrics"}).second.find("vtserver_http_listening 0"), std::string::npos);
    EXPECT_EQ(answer["server"]["listening"], true) << "the server itself serves";
  }

  TempDir dir;
  TempDir certs;
  TestPki pki{certs.path()};
  std::string settings_path = dir.File("vtserver.conf");
  std::string control_path = dir.File("control");
  std::unique_ptr<Program> daemon;
};

// A real Prometheus scrapes over TLS with Basic authentication (its
// tls_config and basic_auth); a wrong password and none get 401 with no
// figure, and the same Prometheus with a wrong password sees the target down.
TEST_F(HttpSecureTest, PrometheusScrapesOverTlsWithBasicAuthAndRefusalsShowNoFigure) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/prometheus")) << "install the prometheus package";
  const uint16_t http_port = StartSecured("prometheus", "scrape-pass");
  ASSERT_NE(http_port, 0) << daemon->output();

  const std::string right = "Basic cHJvbWV0aGV1czpzY3JhcGUtcGFzcw==";  // prometheus:scrape-pass
  auto [status, body] = HttpsGet(http_port, pki.ca.cert_file, "/metrics", right);
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("vtserver_up 1"), std::string::npos) << body;
  for (const std::string& wrong :
       {std::string(), std::string("Basic cHJvbWV0aGV1czp3cm9uZw=="), std::string("Bearer x")}) {
    std::tie(status, body) = HttpsGet(http_port, pki.ca.cert_file, "/metrics", wrong);
    EXPECT_EQ(status, 401) << wrong;
    EXPECT_EQ(body.find("vtserver_"), std::string::npos) << body;
  }
  EXPECT_EQ(HttpGet(http_port, "/metrics").status, 0) << "no plain HTTP on the TLS port";

  const std::string password_file = dir.File("password");
  std::ofstream(password_file) << "scrape-pass";
  const std::string wrong_file = dir.File("wrong");
  std::ofstream(wrong_file) << "not-it";
  const uint16_t prometheus_port = FreePort();
  std::ofstream(dir.File("prometheus.yml"))
      << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
      << "scrape_configs:\n"
      << "  - job_name: vtserver\n    scheme: https\n"
      << "    tls_config:\n      ca_file: " << pki.ca.cert_file << "\n"
      << "    basic_auth:\n      username: prometheus\n      password_file: " << password_file
      << "\n    static_configs:\n      - targets: ['127.0.0.1:" << http_port << "']\n"
      << "  - job_name: intruder\n    scheme: https\n"
      << "    tls_config:\n      ca_file: " << pki.ca.cert_file << "\n"
      << "    basic_auth:\n      username: prometheus\n      password_file: " << wrong_file
      << "\n    static_configs:\n      - targets: ['127.0.0.1:" << http_port << "']\n";
  Program prometheus("/usr/bin/prometheus",
                     PrometheusArgs(dir.File("prometheus.yml"), dir.File("data"), prometheus_port));
  ASSERT_TRUE(prometheus.started());
  auto query = [&](const std::string& encoded) {
    return PrometheusValue(prometheus_port, encoded);
  };

  std::optional<double> scraped, refused, listening;
  EXPECT_TRUE(WaitFor(
      [&] {
        scraped = query("up%7Bjob%3D%22vtserver%22%7D");
        refused = query("up%7Bjob%3D%22intruder%22%7D");
        listening = query("vtserver_http_listening");
        return scraped == 1 && refused == 0 && listening == 1;
      },
      milliseconds(30000)))
      << prometheus.output();
  std::cout << "scrape over TLS with basic auth: Prometheus " << prometheus_port
            << " up{job=\"vtserver\"}=" << scraped.value_or(-1)
            << " up{job=\"intruder\"} (wrong password)=" << refused.value_or(-1)
            << " vtserver_http_listening=" << listening.value_or(-1) << "\n";
}

// The page opened as https://user:password@host/ (how an operator may keep
// it, and how the load benchmark's browser opens it) fills in: its own
// requests cannot carry an address with credentials, so they go to the bare
// origin and the browser answers the challenge with what it kept.
TEST_F(HttpSecureTest, ThePageOpenedWithCredentialsInItsAddressFillsIn) {
  ASSERT_TRUE(std::filesystem::exists(Chromium::kPath)) << "install the chromium package";
  const uint16_t http_port = StartSecured("operator", "page-pass");
  ASSERT_NE(http_port, 0) << daemon->output();
  // The browser does not know the test CA; the TLS itself is checked above.
  Chromium browser(dir.File("profile"),
                   "https://operator:page-pass@127.0.0.1:" + std::to_string(http_port) + "/",
                   {"--ignore-certificate-errors"});
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.AttachToPage(milliseconds(20000)));
  auto text = [&](const std::string& id) {
    const auto value = browser.Evaluate("document.getElementById('" + id + "').textContent");
    return value && value->is_string() ? value->get<std::string>() : std::string();
  };
  EXPECT_TRUE(WaitFor([&] { return text("state").rfind("updated ", 0) == 0; }, kWait))
      << text("state");
  EXPECT_NE(text("server").find("listening"), std::string::npos) << text("server");
}

// A users file that others may read is refused as the TLS key is: the view
// stays closed, and the log, check, status and metrics say why, until a
// reload finds it put right.
TEST_F(HttpSecureTest, AUsersFileOthersMayReadLeavesTheViewClosed) {
  const std::string users = dir.File("http-users");
  std::ofstream(users) << "prometheus:" << Bcrypt("pw") << "\n";
  chmod(users.c_str(), 0644);
  Start("HttpUsers=" + users + "\n");
  ExpectClosedEverywhere("readable by others");
  // Put right, a reload opens the view.
  chmod(users.c_str(), 0640);
  EXPECT_EQ(Ctl({"reload"}).first, 0);
  EXPECT_TRUE(daemon->WaitForLine("listening now", kWait)) << daemon->output();
  const auto [status, check] = Ctl({"check"});
  EXPECT_EQ(status, 0) << check;
}

// HttpListen on the server's own port at an overlapping address: the server
// keeps its port, the view stays closed, --check-config finds it.
TEST_F(HttpSecureTest, AnHttpListenOnTheServersPortIsAClashNotATakeover) {
  const uint16_t port = FreePort();
  std::ofstream(settings_path) << "Port=" << port
                               << "\nListenAddress=127.0.0.1\nHttpListen=0.0.0.0:" << port << "\n";
  Program check(BuildPath("daemon/vtserverd"),
                {"--settings", settings_path, "--emulate-key", "--control", "", "--check-config"});
  EXPECT_EQ(check.WaitExit(kWait), 1) << check.output();
  EXPECT_NE(check.output().find("takes the clear port"), std::string::npos) << check.output();

  Start("Port=" + std::to_string(port) + "\nListenAddress=127.0.0.1\n",
        "0.0.0.0:" + std::to_string(port));
  ExpectClosedEverywhere("takes the clear port");
}

// A command-line option that overrides a setting says so in the log, once.
TEST_F(HttpSecureTest, AnOptionThatOverridesTheSettingIsLogged) {
  Start("", "127.0.0.1:1", {"--http", "127.0.0.1:0"});
  const auto line = daemon->WaitForLine("overrides", kWait);
  ASSERT_TRUE(line.has_value()) << daemon->output();
  EXPECT_NE(line->find("--http 127.0.0.1:0 overrides HttpListen=127.0.0.1:1 in the settings"),
            std::string::npos)
      << *line;
  EXPECT_NE(HttpPort(), 0) << daemon->output();
  EXPECT_EQ(daemon->output().find("overrides", daemon->output().find("overrides") + 1),
            std::string::npos)
      << "once";
}

}  // namespace
}  // namespace vt::test
