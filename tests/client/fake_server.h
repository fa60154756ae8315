// A one-connection server on loopback for the client library's tests: it
// accepts one client on an ephemeral port and, per request frame, hands the
// opened request to a script that answers (in place), stays silent or closes.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_layout.h"

namespace vt::testing {

enum class Action { kAnswer, kSilent, kClose, kGarbage };

class FakeServer {
 public:
  // The script gets each request in the clear and may write an answer into it.
  using Script = std::function<Action(FrameBuffer& frame)>;

  explicit FakeServer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listen_fd_, 1);
    socklen_t size = sizeof(address);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~FakeServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

  uint16_t port() const { return port_; }
  // The requests received so far, in the clear, each cut to its length.
  std::vector<std::vector<uint8_t>> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Waits for readability in short steps so the destructor can stop the thread.
  bool WaitReadable(int fd) {
    while (!stop_) {
      pollfd watch{fd, POLLIN, 0};
      if (::poll(&watch, 1, 20) > 0) return true;
    }
    return false;
  }

  bool ReadExact(int fd, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
      if (!WaitReadable(fd)) return false;
      ssize_t got = ::recv(fd, out + done, size - done, 0);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  void Serve() {
    if (!WaitReadable(listen_fd_)) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    FrameRandom random(7);
    for (;;) {
      FrameBuffer frame{};
      size_t frame_size = 0;
      if (!ReadExact(fd, frame.data(), kFirstReadSize)) break;
      if (CheckFrameHead(frame, kFirstReadSize, &frame_size) != FrameError::kNone) break;
      if (!ReadExact(fd, frame.data() + kFirstReadSize, frame_size - kFirstReadSize)) break;
      if (OpenFrame(frame) != FrameError::kNone) break;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.emplace_back(frame.begin(), frame.begin() + (frame_size - 1));
      }
      Action action = script_(frame);
      if (action == Action::kClose) break;
      if (action == Action::kGarbage) {
        const uint8_t junk[40] = {'X', 'T', 'I', 'P'};
        ::send(fd, junk, sizeof(junk), MSG_NOSIGNAL);
      } else if (action == Action::kAnswer) {
        size_t size = SealFrame(frame, random);
        ::send(fd, frame.data(), size, MSG_NOSIGNAL);
      }
    }
    ::close(fd);
  }

  Script script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> requests_;
};

}  // namespace vt::testing
