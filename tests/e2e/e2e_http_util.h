// Helpers for the HTTP view's end-to-end tests: a plain HTTP/1.1 client over
// loopback, the Prometheus server and headless Chromium driven through its
// DevTools pipe. Every wait has a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/program.h"
#include "tests/support/loopback_client.h"
#include "tests/support/wait.h"

namespace vt::test {

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string head;
  std::string body;
};

// Reads one answer from `client` (head, then Content-Length bytes of body
// unless `head_only`). `buffer` keeps bytes read past the answer, for the
// next one on a kept-alive connection.
inline HttpAnswer ReadHttpAnswer(LoopbackClient& client, milliseconds timeout,
                                 bool head_only = false, std::string* buffer = nullptr) {
  std::string own;
  std::string& data = buffer != nullptr ? *buffer : own;
  HttpAnswer answer;
  auto deadline = steady_clock::now() + timeout;
  auto fill = [&] {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    pollfd pfd{client.fd(), POLLIN, 0};
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    const ssize_t n = recv(client.fd(), chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    data.append(chunk, static_cast<size_t>(n));
    return true;
  };
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return answer;
  }
  answer.head = data.substr(0, end);
  data.erase(0, end + 4);
  if (answer.head.size() > 12) answer.status = std::atoi(answer.head.c_str() + 9);
  size_t length = 0;
  const size_t at = answer.head.find("Content-Length: ");
  if (at != std::string::npos) length = std::stoul(answer.head.substr(at + 16));
  if (head_only) return answer;
  while (data.size() < length) {
    if (!fill()) return answer;
  }
  answer.body = data.substr(0, length);
  data.erase(0, length);
  return answer;
}

inline std::string HttpRequest(const std::string& method, const std::string& path,
                               const std::string& extra = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

inline bool SendText(LoopbackClient& client, const std::string& text) {
  return client.Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// One request on a connection of its own.
inline HttpAnswer HttpGet(uint16_t port, const std::string& path,
                          milliseconds timeout = milliseconds(10000)) {
  LoopbackClient client;
  if (!client.Connect(port)) return {};
  if (!SendText(client, HttpRequest("GET", path, "Connection: close\r\n"))) return {};
  return ReadHttpAnswer(client, timeout);
}

// Prometheus on 127.0.0.1:`port` with the configuration file `config`, its
// data in `data_dir`.
inline std::vector<std::string> PrometheusArgs(const std::string& config,
                                               const std::string& data_dir, uint16_t port) {
  return {"--config.file=" + config, "--storage.tsdb.path=" + data_dir,
          "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"};
}

// The one value of an instant query (`encoded` as it goes in the URL) to
// the Prometheus at `port`; nothing while there is not exactly one.
inline std::optional<double> PrometheusValue(uint16_t port, const std::string& encoded) {
  const HttpAnswer answer = HttpGet(port, "/api/v1/query?query=" + encoded);
  const nlohmann::json result = nlohmann::json::parse(answer.body, nullptr, false);
  if (!result.is_object() || result.value("status", "") != "success") return std::nullopt;
  const nlohmann::json& vector = result["data"]["result"];
  if (vector.size() != 1) return std::nullopt;
  return std::stod(vector[0]["value"][1].get<std::string>());
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of the sample line `series` (name and labels as written) in a
// Prometheus text; nothing when absent.
inline std::optional<double> SampleValue(const std::string& text, const std::string& series) {
  size_t at = 0;
  while ((at = text.find(series + " ", at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') return std::stod(text.substr(at + series.size() + 1));
    at += series.size();
  }
  return std::nullopt;
}

// Headless Chromium with its DevTools protocol on a pipe (descriptors 3 and
// 4 of the child, one JSON message per NUL-terminated chunk): no port, no
// websocket. Killed when destroyed.
class Chromium {
 public:
  static constexpr char kPath[] = "/usr/bin/chromium";

  // `flags` go before the address.
  Chromium(const std::string& profile_dir, const std::string& url,
           const std::vector<std::string>& flags = {}) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    // Above 4, so that placing them at 3 and 4 cannot overwrite each other.
    const int child_in = fcntl(to_child[0], F_DUPFD_CLOEXEC, 10);
    const int child_out = fcntl(from_child[1], F_DUPFD_CLOEXEC, 10);
    close(to_child[0]);
    close(from_child[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in, 3);
    posix_spawn_file_actions_adddup2(&actions, child_out, 4);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, null_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, null_fd, STDERR_FILENO);
    std::vector<std::string> args = {kPath,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile_dir,
                                     "--remote-debugging-pipe",
                                     "--window-size=1000,720"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(url);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The sandbox's home (its configuration and caches), and the profile's
    // folder for its temporary files: a killed browser leaves its singleton
    // socket behind there.
    mkdir(profile_dir.c_str(), 0700);  // made before the browser needs it as TMPDIR
    std::vector<std::string> env_text = ChildEnvironment({"TMPDIR=" + profile_dir});
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, kPath, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(null_fd);
    close(child_in);
    close(child_out);
    write_fd_ = to_child[1];
    read_fd_ = from_child[0];
  }
  ~Chromium() {
    if (write_fd_ >= 0) close(write_fd_);
    if (read_fd_ >= 0) close(read_fd_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  bool started() const { return pid_ > 0; }

  // Sends one command (to the page's session once attached) and waits for
  // its answer; nothing on timeout or an error answer.
  std::optional<nlohmann::json> Call(const std::string& method, nlohmann::json params = {},
                                     milliseconds timeout = milliseconds(10000)) {
    nlohmann::json message = {{"id", ++next_id_}, {"method", method}};
    if (!params.is_null()) message["params"] = std::move(params);
    if (!session_.empty()) message["sessionId"] = session_;
    std::string text = message.dump();
    text.push_back('\0');
    if (write(write_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      return std::nullopt;
    }
    auto deadline = steady_clock::now() + timeout;
    for (;;) {
      size_t end;
      while ((end = pending_.find('\0')) != std::string::npos) {
        nlohmann::json answer = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
        pending_.erase(0, end + 1);
        if (answer.is_object() && answer.value("id", 0) == next_id_) {
          if (!answer.contains("result")) return std::nullopt;
          return answer["result"];
        }
      }
      auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{read_fd_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = read(read_fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Attaches to the page the browser opened; false when there is none in time.
  bool AttachToPage(milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
      if (auto targets = Call("Target.getTargets")) {
        for (const auto& target : (*targets)["targetInfos"]) {
          if (target["type"] != "page") continue;
          auto attached =
              Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
          if (!attached) return false;
          session_ = (*attached)["sessionId"];
          return true;
        }
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
  }

  // The value of a script expression in the page.
  std::optional<nlohmann::json> Evaluate(const std::string& expression) {
    auto result = Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    if (!result || result->contains("exceptionDetails")) return std::nullopt;
    return (*result)["result"].value("value", nlohmann::json());
  }

 private:
  pid_t pid_ = -1;
  int write_fd_ = -1;
  int read_fd_ = -1;
  int next_id_ = 0;
  std::string session_;
  std::string pending_;
};

inline std::string DecodeBase64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0;
  uint32_t buffer = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace vt::test
