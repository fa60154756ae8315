// A client of the control socket for tests that run the server's loop in
// the same thread: every wait pumps the loop, bounded to five seconds.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace vt::test {

class ControlTestClient {
 public:
  ControlTestClient(const std::string& path, std::function<void()> pump) : pump_(std::move(pump)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      error_ = errno;
      close(fd_);
      fd_ = -1;
    }
  }
  ~ControlTestClient() {
    if (fd_ >= 0) close(fd_);
  }
  ControlTestClient(const ControlTestClient&) = delete;
  ControlTestClient& operator=(const ControlTestClient&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }

  bool Send(const std::string& text) {
    return fd_ >= 0 && write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The next line; "" at the end of the stream or after five seconds.
  std::string ReadLine() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 0) != 1) {
        pump_();
        continue;
      }
      if (read(fd_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
    return line;
  }

  std::string Ask(const std::string& line) { return Send(line + "\n") ? ReadLine() : ""; }

  nlohmann::ordered_json AskJson(const nlohmann::ordered_json& request) {
    std::string answer = Ask(request.dump());
    return answer.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(answer);
  }

 private:
  std::function<void()> pump_;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace vt::test
