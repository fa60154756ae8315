// Helpers for tests that talk to a server over loopback: connect to
// 127.0.0.1, build and send sealed frames, read answers with a timeout, and
// start a program whose stderr is read line by line. Header-only so that any
// test suite can use it. Every wait here has a deadline.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/byte_order.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_layout.h"
#include "protocol/frame_random.h"

namespace vt::test {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// --- Frames ------------------------------------------------------------------

// A sealed request: length field, command code, then `fields` from offset 32.
inline std::vector<uint8_t> BuildFrame(uint32_t code, const std::vector<uint8_t>& fields = {},
                                       uint32_t length = 0) {
  static FrameRandom random(12345);
  FrameBuffer buf{};
  if (length == 0) length = static_cast<uint32_t>(kMinFrameLength + fields.size());
  StoreLe32(buf.data() + kLengthOffset, length);
  StoreLe32(buf.data() + kCodeOffset, code);
  for (size_t i = 0; i < fields.size() && 32 + i < length; ++i) buf[32 + i] = fields[i];
  size_t size = SealFrame(buf, random);
  return {buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(size)};
}

// Opens a received frame; nothing when it does not check.
inline std::optional<FrameBuffer> OpenReceived(const std::vector<uint8_t>& bytes) {
  FrameBuffer buf{};
  if (bytes.size() > buf.size()) return std::nullopt;
  std::memcpy(buf.data(), bytes.data(), bytes.size());
  size_t frame_size = 0;
  if (CheckFrameHead(buf, bytes.size(), &frame_size) != FrameError::kNone) return std::nullopt;
  if (frame_size != bytes.size() || OpenFrame(buf) != FrameError::kNone) return std::nullopt;
  return buf;
}

// --- Loopback client ---------------------------------------------------------

// A blocking client socket to 127.0.0.1; closed when destroyed.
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

  // True when nothing at all arrives (no byte, no end of stream) in `period`.
  bool StaysSilent(milliseconds period, const std::function<void()>& pump = nullptr) {
    auto deadline = steady_clock::now() + period;
    while (steady_clock::now() < deadline) {
      if (pump) pump();
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, pump ? 0 : 10) > 0) return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint32_t source_ = 0;
};

// Waits until `done` holds, calling `pump` in between; false on timeout.
inline bool WaitFor(const std::function<bool()>& done, milliseconds timeout,
                    const std::function<void()>& pump = nullptr) {
  auto deadline = steady_clock::now() + timeout;
  while (!done()) {
    if (steady_clock::now() >= deadline) return false;
    if (pump) {
      pump();
    } else {
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  return true;
}

// A TCP port free at the time of asking (bound to port 0, then released).
inline uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A listening socket holding a port, on all addresses as the server binds.
class PortHolder {
 public:
  PortHolder() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~PortHolder() { Release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  uint16_t port() const { return port_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// --- Temporary folder -----------------------------------------------------------

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vt-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// --- Programs ------------------------------------------------------------------

// A program of the build tree: $VT_BUILD_DIR/<relative>.
inline std::string BuildPath(const std::string& relative) {
  const char* dir = std::getenv("VT_BUILD_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + relative;
}

// A child process with its stderr (and stdout) on a pipe read line by line.
// Killed (SIGKILL) and reaped when destroyed if still running.
class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& args,
          const std::vector<std::string>& extra_env = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> argv_text{path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_fd_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int signal) { kill(pid_, signal); }

  // The next output line containing `text` (lines before it are kept in
  // output()); nothing when the time runs out or the output ends.
  std::optional<std::string> WaitForLine(const std::string& text, milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    for (;;) {
      size_t newline;
      while ((newline = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        output_ += line + "\n";
        if (line.find(text) != std::string::npos) return line;
      }
      auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{out_fd_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[1024];
      ssize_t n = read(out_fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The exit status (WEXITSTATUS), or nothing if it does not end in time or
  // ends by a signal.
  std::optional<int> WaitExit(milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        DrainOutput(milliseconds(1000));
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return std::nullopt;
  }

  // Everything read so far, with whatever has not yet formed a line.
  std::string output() const { return output_ + pending_; }

 private:
  // Reads what is left on the pipe, up to its end or for at most `timeout`.
  void DrainOutput(milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
      pollfd pfd{out_fd_, POLLIN, 0};
      if (poll(&pfd, 1, 10) <= 0) continue;
      char chunk[1024];
      ssize_t n = read(out_fd_, chunk, sizeof chunk);
      if (n <= 0) return;
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  std::string pending_;
  std::string output_;
};

}  // namespace vt::test
