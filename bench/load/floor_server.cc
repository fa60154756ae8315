/*
 * Answers framed requests from a forked child with bytes prepared in advance. FloorServer opens
 * the listening socket and a pipe, then forks; the child runs Floor, whose epoll loop accepts
 * connections, reads requests and sends one of two sealed answers. A request that arrives in
 * pieces can be parked under its descriptor until its last byte is in. The parent keeps the pipe's
 * write end, and closing it ends the loop.
 */
#include "bench/load/floor_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "bench/load/wire.h"
#include "platform/byte_order.h"
#include "platform/socket.h"
#include "protocol/command_codes.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_random.h"

namespace vt::load {
namespace {

struct FixedAnswer {
  FrameBuffer bytes{};
  size_t size = 0;
};

FixedAnswer SealedAnswer(int32_t code, int32_t length) {
  FixedAnswer answer;
  StoreLeI32(&answer.bytes[kLengthOffset], length);
  StoreLeI32(&answer.bytes[kCodeOffset], code);
  FrameRandom random(7);
  answer.size = SealFrame(answer.bytes, random);
  return answer;
}

// A frame whose rest has not all arrived yet, as the session server parks it.
struct Pending {
  FrameBuffer bytes{};
  size_t have = 0;
  size_t size = 0;
};

class Floor {
 public:
  explicit Floor(int listen_fd) : listen_fd_(listen_fd), epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {
    read_answer_ = SealedAnswer(kCommandSetBase + kCodeRead,
                                static_cast<int32_t>(kAnswerDataOffset + kReadCount));
    login_answer_ = SealedAnswer(kCommandSetBase + kAnswerLogin, kLengthResult);
  }

  // Runs until `stop_fd` becomes readable or hangs up.
  void Run(int stop_fd) {
    Watch(listen_fd_);
    Watch(stop_fd);
    epoll_event events[64];
    for (;;) {
      const int n = epoll_wait(epoll_fd_, events, 64, -1);
      // An interrupted wait leaves n at -1, so the loop below does nothing and the wait starts
      // again.
      if (n < 0 && errno != EINTR) return;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == stop_fd) return;
        if (fd == listen_fd_) {
          Accept();
        } else {
          Read(fd);
        }
      }
    }
  }

 private:
  // Level-triggered, so whatever Accept or Read leaves waiting raises another event.
  void Watch(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
  }

  void Accept() {
    for (int i = 0; i < 16; ++i) {
      int error = 0;
      Socket socket = AcceptTcp(listen_fd_, &error);
      if (!socket.valid()) return;
      Watch(socket.Release());
    }
  }

  void Close(int fd) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    // The kernel hands out descriptor numbers again; a leftover entry would join a new
    // connection's bytes to an old frame.
    pending_.erase(fd);
  }

  void Read(int fd) {
    int error = 0;
    auto parked = pending_.find(fd);
    if (parked != pending_.end()) {
      Pending& p = *parked->second;
      const ssize_t n = ReceiveSome(fd, p.bytes.data() + p.have, p.size - p.have, &error);
      if (n <= 0) {
        if (n < 0 && error == EAGAIN) return;
        Close(fd);
        return;
      }
      p.have += static_cast<size_t>(n);
      if (p.have < p.size) return;
      // Copied first, because erasing the entry destroys p.
      const size_t size = p.size;
      pending_.erase(parked);
      Answer(fd, size);
      return;
    }
    const ssize_t got = ReceiveSome(fd, frame_.data(), kFirstReadSize, &error);
    if (got < 0 && error == EAGAIN) return;
    size_t size = 0;
    if (got <= 0 || CheckFrameHead(frame_, static_cast<size_t>(got), &size) != FrameError::kNone) {
      Close(fd);
      return;
    }
    size_t have = static_cast<size_t>(got);
    if (have < size) {
      // With a 100-byte frame and 33 bytes read, this asks for the other 67; if 40 come, the frame
      // is parked at 73 and a later Read asks for 27.
      const ssize_t more = ReceiveSome(fd, frame_.data() + have, size - have, &error);
      if (more > 0) have += static_cast<size_t>(more);
      if (have < size) {
        if (more == 0 || (more < 0 && error != EAGAIN)) {
          Close(fd);
          return;
        }
        auto p = std::make_unique<Pending>();
        // frame_ serves every connection, so a partial frame must be copied out before the next
        // Read overwrites it.
        std::memcpy(p->bytes.data(), frame_.data(), have);
        p->have = have;
        p->size = size;
        pending_[fd] = std::move(p);
        return;
      }
    }
    Answer(fd, size);
  }

  // Chooses by request size alone, without looking at the command. An answer the socket doesn't
  // take whole closes the connection, as no unsent rest is kept.
  void Answer(int fd, size_t request_size) {
    const FixedAnswer& answer = request_size == kReadRequestSize ? read_answer_ : login_answer_;
    int error = 0;
    if (SendSome(fd, answer.bytes.data(), answer.size, &error) !=
        static_cast<ssize_t>(answer.size)) {
      Close(fd);
    }
  }

  int listen_fd_;
  int epoll_fd_;
  FrameBuffer frame_{};
  FixedAnswer read_answer_;
  FixedAnswer login_answer_;
  std::unordered_map<int, std::unique_ptr<Pending>> pending_;
};

}  // namespace

FloorServer::FloorServer() {
  int error = 0;
  Socket listener = CreateTcpSocket(0, &error);
  if (!listener.valid() || ListenSocket(listener.fd(), SOMAXCONN) != 0) return;
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) return;
  const uint16_t port = LocalPort(listener.fd());
  pid_ = fork();
  if (pid_ == 0) {
    // If the child kept this write end itself, the pipe could never hang up.
    close(stop[1]);
    // The parent's end closing (also when the parent dies) stops the floor.
    Floor(listener.fd()).Run(stop[0]);
    // Skips the exit handlers and stdio buffers copied from the parent, which could otherwise run
    // or be flushed twice.
    _exit(0);
  }
  close(stop[0]);
  stop_fd_ = stop[1];
  if (pid_ > 0) port_ = port;
}

FloorServer::~FloorServer() {
  // Must come before the wait: the child runs until this end closes, so the other order could
  // block forever.
  if (stop_fd_ >= 0) close(stop_fd_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

}  // namespace vt::load
