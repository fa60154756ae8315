/*
 * Starts Prometheus and a headless browser against the view and later asks each of them, over its
 * own local HTTP interface, what it saw. The constructor writes the scrape configuration into a
 * fresh temporary folder, picks a port for Prometheus and spawns both programs without waiting for
 * them to be ready, so the caller has to leave them time before it asks. The folder also holds
 * Prometheus's data and the browser's profile, and the destructor removes it once both have
 * exited.
 */
#include "bench/load/http_watchers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <vector>

extern char** environ;

namespace vt::load {
namespace {

// Takes the arguments by value because posix_spawn wants writable, null-terminated strings: argv
// points into these copies, which live until the call returns. The result is the child's pid, or
// -1 when it could not be started; a child that starts and exits later still counts as started.
pid_t Spawn(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Binding to port 0 makes the kernel choose a port, which getsockname then reads back. The socket
// is closed before returning because Prometheus has to bind the port itself.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The body of a plain GET to 127.0.0.1:`port` (a watcher's own API); empty
// when it does not answer within a few seconds. Read up to its length: the
// browser's DevTools keep the connection open.
std::string Get(uint16_t port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const sockaddr_in address = Loopback(port);
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string answer;
  size_t body = std::string::npos;
  size_t length = std::string::npos;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    static const std::regex content_length(R"(content-length:\s*(\d+))", std::regex::icase);
    char chunk[4096];
    ssize_t n;
    // Until the head is complete body is npos and reading goes on. With a head of 100 bytes and a
    // Content-Length of 20 it stops at 120 bytes; without that header length stays npos and only a
    // close, an error or the receive timeout ends the loop.
    while ((body == std::string::npos || answer.size() - body < length) &&
           (n = recv(fd, chunk, sizeof chunk, 0)) > 0) {
      answer.append(chunk, static_cast<size_t>(n));
      // The whole answer is searched again after each chunk, since the blank line may be split
      // between two of them. Once it is found, later chunks only add to the body.
      if (body != std::string::npos || (body = answer.find("\r\n\r\n")) == std::string::npos) {
        continue;
      }
      body += 4;
      std::smatch match;
      // Only the head is searched, so text in the body cannot pass for the header.
      const std::string head = answer.substr(0, body);
      if (std::regex_search(head, match, content_length)) length = std::stoul(match[1]);
    }
  }
  close(fd);
  return body == std::string::npos ? "" : answer.substr(body);
}

// The value of a Prometheus query that has one, else -1.
double QueryValue(uint16_t port, const std::string& encoded) {
  static const std::regex value(R"re("value":\[[0-9.]+,"([0-9.]+)"\])re");
  std::smatch match;
  const std::string body = Get(port, "/api/v1/query?query=" + encoded);
  // An answer holding "value":[12.5,"42"] gives 42: the first number is the sample's time, the
  // quoted one its value. An empty answer or an empty result does not match and gives -1.
  return std::regex_search(body, match, value) ? std::stod(match[1]) : -1;
}

// Waits for the child to exit, so that it leaves no zombie and no longer writes to the folder. The
// check matters because kill with 0 or -1 would signal a whole group of processes.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

HttpWatchers::HttpWatchers(uint16_t http_port, const HttpCredentials& credentials) {
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards. On failure dir_
  // stays empty, which tells the destructor that there is nothing to remove.
  std::string pattern = (std::filesystem::temp_directory_path() / "vt-watch-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot make a temporary folder";
    return;
  }
  dir_ = pattern;
  const std::string target = "127.0.0.1:" + std::to_string(http_port);
  // The certificate names 127.0.0.1, so the target's address is its name.
  std::ofstream(dir_ / "prometheus.yml")
      << "global:\n  scrape_interval: 1s\n"
      << "scrape_configs:\n  - job_name: vtserver\n    scheme: https\n"
      << "    tls_config:\n      ca_file: " << credentials.ca_file() << "\n"
      << "    basic_auth:\n      username: " << HttpCredentials::kUser
      << "\n      password_file: " << credentials.password_file() << "\n"
      << "    static_configs:\n      - targets: ['" << target << "']\n";
  prometheus_port_ = FreePort();
  prometheus_ = Spawn({"/usr/bin/prometheus", "--config.file=" + (dir_ / "prometheus.yml").string(),
                       "--storage.tsdb.path=" + (dir_ / "data").string(),
                       "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port_)});
  // The credentials in the address answer the page's challenge; the
  // browser keeps them for the page's own requests.
  browser_ = Spawn({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                    "--disable-quic", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--ignore-certificate-errors",
                    "--user-data-dir=" + (dir_ / "profile").string(), "--remote-debugging-port=0",
                    "https://" + std::string(HttpCredentials::kUser) + ":" +
                        HttpCredentials::kPassword + "@" + target + "/"});
  if (prometheus_ <= 0) error_ = "cannot start /usr/bin/prometheus";
  if (browser_ <= 0) error_ += (error_.empty() ? "" : "; ") + std::string("cannot start chromium");
}

HttpWatchers::~HttpWatchers() {
  // Both programs write below dir_, so they must be gone before the folder is removed.
  Stop(browser_);
  Stop(prometheus_);
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

Scrapes HttpWatchers::CountScrapes() const {
  // up is 1 for each scrape that succeeded, 0 for each that failed.
  const std::string up = "up%7Bjob%3D%22vtserver%22%7D%5B1h%5D";
  // Ten scrapes of which one failed give a sum of 9 and a count of 10. A query without a value
  // gives -1, which is raised to 0 below.
  const double succeeded = QueryValue(prometheus_port_, "sum_over_time(" + up + ")");
  const double attempted = QueryValue(prometheus_port_, "count_over_time(" + up + ")");
  return {static_cast<int>(std::max(succeeded, 0.0)), static_cast<int>(std::max(attempted, 0.0))};
}

bool HttpWatchers::BrowserOnPage() const {
  // With --remote-debugging-port=0 the browser chooses its port and writes it as the first line of
  // this file in its profile. No file yet means no page yet.
  std::ifstream active(dir_ / "profile" / "DevToolsActivePort");
  int port = 0;
  if (!(active >> port) || port <= 0 || port > 65535) return false;
  static const std::regex title(R"re("title":\s*"VTServer")re");
  return std::regex_search(Get(static_cast<uint16_t>(port), "/json/list"), title);
}

}  // namespace vt::load
