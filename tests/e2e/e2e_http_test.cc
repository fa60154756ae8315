// The HTTP view of vtserverd with the real parts around it: Prometheus
// scraping /metrics (and promtool checking the text), headless Chromium
// showing the status page while clients log in and out, and hostile HTTP
// clients that must not cost the server its sessions.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>

#include "tests/e2e/e2e_http_util.h"
#include "tests/e2e/program.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_client.h"
#include "tests/support/request_fields.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"
#include "tests/support/wire_frames.h"

namespace vt::test {
namespace {

using json = nlohmann::json;

constexpr milliseconds kWait{10000};

class HttpViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_path = dir.File("vtserver.conf");
    tls_port = FreePort();
    std::ofstream(settings_path) << "Port=0\nTlsPort=" << tls_port
                                 << "\nTlsCertificate=" << pki.server.cert_file
                                 << "\nTlsPrivateKey=" << pki.server.key_file
                                 << "\nTlsClientCa=" << pki.ca.cert_file << "\n";
    const std::string instance = "VTSERVER_INSTANCE_NAME=vt-e2e-" + std::to_string(getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    daemon = std::make_unique<Program>(
        BuildPath("daemon/vtserverd"),
        std::vector<std::string>{"--settings", settings_path, "--emulate-key", "--http",
                                 "127.0.0.1:0"},
        std::vector<std::string>{instance});
    ASSERT_TRUE(daemon->started());
    http_port = BoundPort("HTTP view at");
    port = BoundPort("started:");
    ASSERT_NE(http_port, 0) << daemon->output();
    ASSERT_NE(port, 0) << daemon->output();
  }

  uint16_t BoundPort(const std::string& line_text) {
    auto line = daemon->WaitForLine(line_text, kWait);
    std::smatch match;
    if (!line || !std::regex_search(*line, match, std::regex("\\(bound ([0-9]+)\\)"))) return 0;
    return static_cast<uint16_t>(std::stoi(match[1]));
  }

  // A client logged in as `name` whose last command is `code`.
  LoopbackClient LoggedIn(const std::string& name, uint32_t code) {
    LoopbackClient client(port);
    EXPECT_TRUE(client.Send(BuildFrame(100, LoginFields(name))));
    auto login = client.ReadFrame(kWait);
    EXPECT_TRUE(login.has_value());
    EXPECT_TRUE(client.Send(BuildFrame(code)));
    EXPECT_TRUE(client.ReadFrame(kWait).has_value());
    return client;
  }

  // A TLS session with a client certificate of `common_name`: logged in as
  // `name`, held open until the returned connection goes.
  struct TlsSession {
    explicit TlsSession(uint16_t port) : socket(port) {}
    LoopbackClient socket;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, SSL_free};
  };
  std::unique_ptr<TlsSession> LoggedInOverTls(const std::string& common_name,
                                              const std::string& name) {
    const CertificateAndKey cert =
        MakeCertificate(certs.path(), "http-client", Spec(common_name), &pki.ca);
    auto session = std::make_unique<TlsSession>(tls_port);
    session->context.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* context = session->context.get();
    SSL_CTX_load_verify_locations(context, pki.ca.cert_file.c_str(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_use_certificate_file(context, cert.cert_file.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context, cert.key_file.c_str(), SSL_FILETYPE_PEM);
    session->ssl.reset(SSL_new(context));
    SSL* ssl = session->ssl.get();
    SSL_set_fd(ssl, session->socket.fd());
    EXPECT_EQ(SSL_connect(ssl), 1);
    const std::vector<uint8_t> login = BuildFrame(100, LoginFields(name));
    EXPECT_EQ(SSL_write(ssl, login.data(), static_cast<int>(login.size())),
              static_cast<int>(login.size()));
    uint8_t answer[512];
    EXPECT_GT(SSL_read(ssl, answer, sizeof answer), 0);  // the LOGIN's answer
    return session;
  }

  // The Prometheus text, once it shows `series` at `value` (the view's
  // figures are a snapshot up to a second old).
  std::string MetricsOnce(const std::string& series, double value) {
    std::string text;
    WaitFor(
        [&] {
          text = HttpGet(http_port, "/metrics").body;
          return SampleValue(text, series) == value;
        },
        kWait);
    return text;
  }

  TempDir dir;
  TempDir certs;
  TestPki pki{certs.path()};
  std::string settings_path;
  std::unique_ptr<Program> daemon;
  uint16_t port = 0;
  uint16_t tls_port = 0;
  uint16_t http_port = 0;
};

// A real Prometheus scrapes the server every second; its query API then
// gives the sessions and requests of the run this test drove.
TEST_F(HttpViewTest, PrometheusScrapesTheFiguresOfARun) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/prometheus")) << "install the prometheus package";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/promtool")) << "install the prometheus package";
  LoopbackClient first = LoggedIn("first", 107);
  LoopbackClient second = LoggedIn("second", 111);
  ASSERT_TRUE(second.Send(BuildFrame(109)));
  ASSERT_TRUE(second.ReadFrame(kWait).has_value());
  second.Close();  // 5 requests in all, 1 session left

  const std::string text = MetricsOnce("vtserver_sessions", 1);
  EXPECT_EQ(SampleValue(text, "vtserver_requests_total{family=\"command_set\"}"), 5) << text;
  // The text is clean by Prometheus's own linter.
  std::ofstream(dir.File("metrics.txt")) << text;
  Program check("/bin/sh",
                {"-c", "exec /usr/bin/promtool check metrics < \"$0\"", dir.File("metrics.txt")});
  EXPECT_EQ(check.WaitExit(kWait), 0) << check.output();
  EXPECT_EQ(check.output(), "");

  const uint16_t prometheus_port = FreePort();
  std::ofstream(dir.File("prometheus.yml"))
      << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
      << "scrape_configs:\n  - job_name: vtserver\n    static_configs:\n"
      << "      - targets: ['127.0.0.1:" << http_port << "']\n";
  Program prometheus("/usr/bin/prometheus",
                     PrometheusArgs(dir.File("prometheus.yml"), dir.File("data"), prometheus_port));
  ASSERT_TRUE(prometheus.started());
  auto query = [&](const std::string& encoded) {
    return PrometheusValue(prometheus_port, encoded);
  };

  std::optional<double> sessions;
  std::optional<double> requests;
  std::optional<double> up;
  EXPECT_TRUE(WaitFor(
      [&] {
        sessions = query("vtserver_sessions");
        requests = query("vtserver_requests_total%7Bfamily%3D%22command_set%22%7D");
        up = query("vtserver_up");
        return sessions == 1 && requests == 5 && up == 1;
      },
      milliseconds(30000)))
      << prometheus.output();
  std::cout << "scrape: Prometheus " << prometheus_port << " scraping vtserverd's HTTP view "
            << http_port << ": vtserver_sessions=" << sessions.value_or(-1)
            << " vtserver_requests_total{family=\"command_set\"}=" << requests.value_or(-1)
            << " vtserver_up=" << up.value_or(-1) << "; promtool check metrics: clean\n";
}

// Every labelled series is there before anything happened, label values are
// snake_case, and the extra series (build, process, latency) are present.
TEST_F(HttpViewTest, MetricsShowEverySeriesFromTheStart) {
  const std::string text = MetricsOnce("vtserver_up", 1);
  for (const char* series :
       {"vtserver_invalid_frames_total{reason=\"bad_magic\"}",
        "vtserver_invalid_frames_total{reason=\"frame_incomplete_after_the_deadline\"}",
        "vtserver_sessions_closed_total{reason=\"idle\"}",
        "vtserver_logins_total{result=\"refused\"}", "vtserver_requests_total{family=\"legacy\"}",
        "vtserver_request_duration_seconds_bucket{family=\"legacy\",le=\"2e-05\"}"}) {
    EXPECT_EQ(SampleValue(text, series), 0) << series << "\n" << text;
  }
  // The key's probes (a serial number read on each path) are transactions too.
  EXPECT_TRUE(SampleValue(text, "vtserver_key_transaction_duration_seconds_count")) << text;
  EXPECT_EQ(SampleValue(text, "vtserver_key_not_answering{path=\"driver_port\"}"), 0) << text;
  EXPECT_EQ(SampleValue(text, "vtserver_build_info{version=\"" VT_VERSION "\"}"), 1) << text;
  EXPECT_EQ(SampleValue(text, "vtserver_key_reachable{path=\"usb_interface\"}"), 1) << text;
  EXPECT_GT(SampleValue(text, "process_resident_memory_bytes").value_or(0), 0) << text;
  EXPECT_GT(SampleValue(text, "process_open_fds").value_or(0), 0) << text;
  EXPECT_GT(SampleValue(text, "process_max_fds").value_or(0), 0) << text;
  EXPECT_GT(SampleValue(text, "process_start_time_seconds").value_or(0), 1.7e9) << text;
  EXPECT_TRUE(SampleValue(text, "process_cpu_seconds_total").has_value()) << text;
  EXPECT_EQ(text.find("reason=\"bad magic\""), std::string::npos);

  // vtserverctl's metrics are the same text.
  LoopbackClient client = LoggedIn("timed", 107);
  const std::string after = MetricsOnce("vtserver_sessions", 1);
  EXPECT_EQ(SampleValue(after, "vtserver_request_duration_seconds_count{family=\"command_set\"}"),
            2)
      << after;
  EXPECT_GE(SampleValue(after, "vtserver_key_transaction_duration_seconds_count").value_or(0), 2)
      << after;
}

// The status and sessions documents are the control channel's JSON.
TEST_F(HttpViewTest, ApiAnswersWithTheControlChannelsDocuments) {
  LoopbackClient client = LoggedIn("api", 111);
  json sessions;
  ASSERT_TRUE(WaitFor(
      [&] {
        sessions = json::parse(HttpGet(http_port, "/api/sessions").body, nullptr, false);
        return sessions.is_object() && sessions["sessions"].size() == 1;
      },
      kWait));
  EXPECT_EQ(sessions["ok"], true);
  EXPECT_EQ(sessions["sessions"][0]["name"], "api");
  EXPECT_EQ(sessions["sessions"][0]["command"], "SERIAL");
  const json status = json::parse(HttpGet(http_port, "/api/status").body, nullptr, false);
  EXPECT_EQ(status["server"]["bound_port"], port);
  EXPECT_EQ(status["http"]["bound_port"], http_port);
  EXPECT_EQ(status["key"]["driver_port"]["reachable"], true);
}

// The page in a real browser: three sessions (one named like markup, one over
// TLS whose certificate's subject looks like markup, both shown as text), a screenshot kept for the
// operator's eyes, a logout seen within 3 s without reloading, and a phone's width without sideways
// scrolling of the page itself.
TEST_F(HttpViewTest, StatusPageInChromiumShowsTheSessionsLive) {
  ASSERT_TRUE(std::filesystem::exists(Chromium::kPath)) << "install the chromium package";
  LoopbackClient alice = LoggedIn("alice", 107);
  LoopbackClient markup = LoggedIn("<script>", 109);
  auto tls = LoggedInOverTls("<img src=x onerror=alert(1)>", "tls-client");
  // A name whose right-to-left override would show it as "txtexe.pdf".
  LoopbackClient hidden = LoggedIn(
      "txt\xE2\x80\xAE"
      "fdp.exe",
      107);
  // Traffic before the page is opened: the server keeps it, so the chart
  // shows it on first load.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(alice.Send(BuildFrame(107)));
    ASSERT_TRUE(alice.ReadFrame(kWait).has_value());
  }
  ASSERT_TRUE(WaitFor(
      [&] {
        const json status = json::parse(HttpGet(http_port, "/api/status").body, nullptr, false);
        if (!status.is_object()) return false;
        const json& rates = status["history"]["requests_per_second"];
        return rates.size() >= 2 &&
               std::any_of(rates.begin(), rates.end(), [](const json& rate) { return rate > 0; });
      },
      milliseconds(30000)));
  Chromium browser(dir.File("profile"), "http://127.0.0.1:" + std::to_string(http_port) + "/");
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.AttachToPage(milliseconds(20000)));
  auto rows = [&] {
    return browser.Evaluate("document.querySelectorAll('#session-rows tr').length")
        .value_or(json(-1));
  };
  ASSERT_TRUE(WaitFor([&] { return rows() == 4; }, milliseconds(20000)));
  // The first load drew the history: a line of two points or more.
  const std::string points =
      browser.Evaluate("document.getElementById('chart-line').getAttribute('points')")
          ->get<std::string>();
  EXPECT_NE(points.find(' '), std::string::npos) << points;

  const std::string dom =
      browser.Evaluate("document.documentElement.outerHTML")->get<std::string>();
  const json cells = *browser.Evaluate(
      "[...document.querySelectorAll('#session-rows tr')].map(r => [...r.cells].map(c => "
      "c.textContent))");
  ASSERT_EQ(cells.size(), 4u) << dom;
  EXPECT_EQ(cells[0][1], "127.0.0.1");
  EXPECT_EQ(cells[0][2], "alice");
  EXPECT_EQ(cells[0][3], "RANDOM");
  EXPECT_EQ(cells[1][2], "<script>");
  EXPECT_EQ(cells[1][3], "STATUS");
  EXPECT_EQ(cells[1][7], "clear");
  // Over TLS, with the client certificate's subject shown as text.
  EXPECT_EQ(cells[2][2], "tls-client");
  EXPECT_EQ(cells[2][7], "TLS · CN=<img src=x onerror=alert(1)>");
  EXPECT_EQ(cells[3][2], "txt\\u{202E}fdp.exe");
  EXPECT_EQ(*browser.Evaluate("document.images.length"), 0);
  EXPECT_NE(dom.find("<td>&lt;script&gt;</td>"), std::string::npos) << dom;
  // The page's own script is the only one.
  EXPECT_EQ(*browser.Evaluate("document.scripts.length"), 1);
  EXPECT_NE(browser.Evaluate("document.getElementById('server').textContent")
                ->get<std::string>()
                .find(":" + std::to_string(port)),
            std::string::npos);

  ASSERT_TRUE(WaitFor(
      [&] {
        return browser.Evaluate("document.getElementById('key').textContent")
                   ->get<std::string>()
                   .find("reaches the key") != std::string::npos;
      },
      kWait));
  auto shot = browser.Call("Page.captureScreenshot", {{"format", "png"}});
  ASSERT_TRUE(shot.has_value());
  const std::string shot_dir = BuildPath("tests/http");
  std::filesystem::create_directories(shot_dir);
  const std::string shot_path = shot_dir + "/status_page.png";
  std::ofstream(shot_path, std::ios::binary) << DecodeBase64((*shot)["data"].get<std::string>());
  EXPECT_GT(std::filesystem::file_size(shot_path), 10000u);
  std::cout << "status page screenshot: " << shot_path << "\n";

  ASSERT_TRUE(alice.Send(BuildFrame(108)));  // LOGOUT
  EXPECT_TRUE(alice.WaitClosed(kWait));
  const auto logged_out = steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return rows() == 3; }, kWait));
  EXPECT_LT(steady_clock::now() - logged_out, milliseconds(3000));
  EXPECT_EQ(
      *browser.Evaluate("document.querySelector('#session-rows td:nth-child(3)').textContent"),
      "<script>");

  ASSERT_TRUE(
      browser.Call("Emulation.setDeviceMetricsOverride",
                   {{"width", 390}, {"height", 844}, {"deviceScaleFactor", 2}, {"mobile", true}}));
  EXPECT_LE(*browser.Evaluate("document.documentElement.scrollWidth"), 390);
}

// Open file descriptors of the daemon, for bounds on what HTTP clients hold.
size_t OpenDescriptors(pid_t pid) {
  size_t count = 0;
  std::error_code ignored;
  for (auto it =
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != std::filesystem::directory_iterator(); ++it) {
    ++count;
  }
  return count;
}

// Hostile HTTP clients: a huge head, a long keep-alive run, a write method,
// a path out of the tree, and slow clients holding every slot. The server
// neither crashes nor grows, and its VTIP sessions are served throughout.
TEST_F(HttpViewTest, HostileClientsCostNeitherTheServerNorItsSessions) {
  LoopbackClient session = LoggedIn("steady", 111);
  const size_t descriptors_before = OpenDescriptors(daemon->pid());
  {
    LoopbackClient big(http_port);
    SendText(big, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(1 << 20, 'a') +
                      "\r\n\r\n");
    const HttpAnswer answer = ReadHttpAnswer(big, kWait);
    EXPECT_TRUE(answer.status == 431 || answer.status == 413 || answer.status == 0) << answer.head;
    EXPECT_TRUE(big.WaitClosed(kWait));
  }
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    LoopbackClient client(http_port);
    SendText(client, HttpRequest(method, "/metrics", "Content-Length: 5\r\n") + "hello");
    const HttpAnswer answer = ReadHttpAnswer(client, kWait);
    EXPECT_EQ(answer.status, 405) << method;
    EXPECT_NE(answer.head.find("Allow: GET, HEAD"), std::string::npos) << answer.head;
  }
  for (const char* path : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/metrics/../../x",
                           "/api/status/x", "/metrics%00.html"}) {
    const HttpAnswer answer = HttpGet(http_port, path);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.body.find("root:"), std::string::npos);
  }
  {
    LoopbackClient client(http_port);
    const std::string head = HttpRequest("HEAD", "/metrics");
    ASSERT_TRUE(SendText(client, head));
    const HttpAnswer answer = ReadHttpAnswer(client, kWait, true);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(client.StaysSilent(milliseconds(200))) << "a HEAD answer has no body";
  }
  {
    LoopbackClient client(http_port);
    const std::string request = HttpRequest("GET", "/api/sessions");
    std::string buffer;
    int answered = 0;
    for (int i = 0; i < 10000; ++i) {
      if (!SendText(client, request) ||
          ReadHttpAnswer(client, kWait, false, &buffer).status != 200) {
        break;
      }
      ++answered;
    }
    EXPECT_EQ(answered, 10000);
  }
  EXPECT_TRUE(session.Send(BuildFrame(111)));
  EXPECT_TRUE(session.ReadFrame(kWait).has_value());

  // 100 clients from one address that start a request and never finish it:
  // 8 are held, the rest closed at once, and the held ones are cut when
  // their head is 3 s late.
  std::vector<LoopbackClient> slow;
  for (int i = 0; i < 100; ++i) {
    slow.emplace_back(http_port);
    SendText(slow.back(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  const auto started = steady_clock::now();
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_LE(OpenDescriptors(daemon->pid()), descriptors_before + 8);
  for (int i = 0; i < 3; ++i) {  // sessions are served while the slots are held
    LoopbackClient newcomer = LoggedIn("new" + std::to_string(i), 107);
    EXPECT_TRUE(session.Send(BuildFrame(111)));
    EXPECT_TRUE(session.ReadFrame(kWait).has_value());
  }
  for (LoopbackClient& client : slow) EXPECT_TRUE(client.WaitClosed(milliseconds(20000)));
  EXPECT_LT(steady_clock::now() - started, milliseconds(20000));
  EXPECT_GE(steady_clock::now() - started, milliseconds(2000)) << "cut before its time";
  EXPECT_TRUE(WaitFor([&] { return HttpGet(http_port, "/api/status").status == 200; }, kWait))
      << "serves again";
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors(daemon->pid()) <= descriptors_before; }, kWait))
      << OpenDescriptors(daemon->pid()) << " descriptors, " << descriptors_before << " before";
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->WaitExit(kWait), 0) << daemon->output();
}

}  // namespace
}  // namespace vt::test
