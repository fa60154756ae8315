// A client socket to a server on 127.0.0.1, for tests and benchmarks: send
// bytes, read a whole frame as a client does, see the server close. Every
// read has a deadline; with a `pump` (an in-process server's loop, run once
// per look) the reads never block, so the server and the client share one
// thread.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/frame_codec.h"
#include "protocol/frame_layout.h"
#include "tests/support/wire_frames.h"

namespace vt::test {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A blocking client socket to 127.0.0.1 (or ::1); closed when destroyed.
class LoopbackClient {
 public:
  LoopbackClient() = default;
  explicit LoopbackClient(uint16_t port, int rcvbuf = 0) { Connect(port, rcvbuf); }
  ~LoopbackClient() { Close(); }
  LoopbackClient(LoopbackClient&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), source_(other.source_) {}
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // `rcvbuf` > 0 shrinks the receive buffer (before connecting, so the
  // window is small from the start).
  bool Connect(uint16_t port, int rcvbuf = 0) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (source_ != 0) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(source_);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        Close();
        return false;
      }
    }
    if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      Close();
      return false;
    }
    return true;
  }
  // The same to ::1, the IPv6 loopback address.
  bool ConnectIpv6(uint16_t port) {
    Close();
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      Close();
      return false;
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // The loopback address the next Connect comes from (host order, e.g.
  // 0x7F000002); 0: the kernel's choice (127.0.0.1).
  void set_source(uint32_t address) { source_ = address; }
  int fd() const { return fd_; }
  bool connected() const { return fd_ >= 0; }

  bool Send(const std::vector<uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }
  bool Send(const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      ssize_t n = send(fd_, data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads exactly `size` bytes, waiting at most `timeout` in all. Fewer bytes
  // when the time runs out or the stream ends.
  std::vector<uint8_t> Read(size_t size, milliseconds timeout,
                            const std::function<void()>& pump = nullptr) {
    std::vector<uint8_t> out;
    auto deadline = steady_clock::now() + timeout;
    while (out.size() < size && steady_clock::now() < deadline) {
      if (pump) pump();
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, pump ? 0 : 10) <= 0) continue;
      uint8_t chunk[512];
      ssize_t n = recv(fd_, chunk, std::min(sizeof chunk, size - out.size()), MSG_DONTWAIT);
      if (n <= 0) break;
      out.insert(out.end(), chunk, chunk + n);
    }
    return out;
  }

  // Reads one whole frame as a client does: the 33 bytes of the smallest
  // frame (never part of the next), the codec's check of its head, then
  // the rest. Nothing when it does not arrive or does not check.
  std::optional<FrameBuffer> ReadFrame(milliseconds timeout,
                                       const std::function<void()>& pump = nullptr) {
    std::vector<uint8_t> bytes = Read(kFirstReadSize, timeout, pump);
    if (bytes.size() < kFirstReadSize) return std::nullopt;
    FrameBuffer head{};
    std::copy(bytes.begin(), bytes.end(), head.begin());
    size_t frame_size = 0;
    if (CheckFrameHead(head, kFirstReadSize, &frame_size) != FrameError::kNone) {
      return std::nullopt;
    }
    std::vector<uint8_t> rest = Read(frame_size - kFirstReadSize, timeout, pump);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return OpenReceived(bytes);
  }

  // True once the peer has closed the connection (end of stream or reset)
  // within `timeout`; bytes that arrive meanwhile are discarded.
  bool WaitClosed(milliseconds timeout, const std::function<void()>& pump = nullptr) {
    auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
      if (pump) pump();
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, pump ? 0 : 10) <= 0) continue;
      uint8_t chunk[512];
      ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
    return false;
  }

  // True when the peer ends the stream (or resets it) within `timeout`
  // without sending a single byte first.
  bool ClosedWithoutAnswer(milliseconds timeout, const std::function<void()>& pump = nullptr) {
    auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
      if (pump) pump();
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, pump ? 0 : 10) <= 0) continue;
      uint8_t byte = 0;
      ssize_t n = recv(fd_, &byte, 1, MSG_DONTWAIT);
      if (n > 0) return false;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
    return false;
  }

  // True when nothing at all (no byte, no end of stream) arrives in `period`.
  // Only for a server in another process, whose loop a test cannot settle;
  // with an in-process server, settle its loop and read its counters.
  bool StaysSilent(milliseconds period) {
    auto deadline = steady_clock::now() + period;
    while (steady_clock::now() < deadline) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 10) > 0) return false;
    }
    return true;
  }

  // True when nothing at all (no byte, no end of stream) has arrived yet;
  // never waits. Over loopback what the server sent is readable when its
  // send returns, so once an in-process server's loop has settled this is
  // a fact, not a guess.
  bool NothingArrived() const {
    pollfd pfd{fd_, POLLIN, 0};
    return poll(&pfd, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  uint32_t source_ = 0;
};

}  // namespace vt::test
