// What the benchmarks that play attackers against a real vtserverd share:
// the server with its emulated key and its log read as it comes, loopback
// connections from a chosen address, sealed LOGIN and VERIFY frames, the
// honest clients that keep working beside an attack, and the totals the
// server logs at its stop.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/key_client.h"
#include "tests/support/connect_from.h"
#include "platform/byte_order.h"
#include "protocol/command_codes.h"
#include "protocol/frame_codec.h"

namespace vt::bench {

using Clock = std::chrono::steady_clock;

inline constexpr uint16_t kKeyCode = 65535;
inline constexpr char kKeyId[] = "BENCHKEY";
inline constexpr int kHonestClients = 8;

// vtserverd --emulate-key on a port of its choosing, its log on a pipe.
class ServerProcess {
 public:
  ServerProcess(const std::string& server, const std::string& settings_path,
                std::vector<std::string> extra_args = {}) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {server, "--emulate-key", "--id",
                                     kKeyId, "--settings",    settings_path};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipe_fds[1], STDERR_FILENO);
      setenv("VTKEY_CODE", std::to_string(kKeyCode).c_str(), 1);
      setenv("VTSERVER_INSTANCE_NAME",
             ("vt-code-guessing-bench-" + std::to_string(getpid())).c_str(), 1);
      execv(server.c_str(), argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    log_ = fdopen(pipe_fds[0], "r");
    // The start line names the port bound: "... port 0 (bound N) ...".
    char line[1024];
    while (log_ != nullptr && fgets(line, sizeof line, log_) != nullptr) {
      const char* bound = std::strstr(line, "(bound ");
      if (std::strstr(line, "started:") != nullptr && bound != nullptr) {
        port_ = static_cast<uint16_t>(std::atoi(bound + 7));
        break;
      }
    }
    // The log is read as it comes, so that a server writing much of it is
    // never held up by a full pipe, and its lines are counted.
    if (log_ != nullptr) {
      reader_ = std::thread([this] {
        char text[4096];
        while (fgets(text, sizeof text, log_) != nullptr) {
          ++lines_;
          if (const char* at = std::strstr(text, "login guard:");
              at != nullptr && std::strstr(at, " refused by the key") != nullptr) {
            std::lock_guard lock(mutex_);
            figures_ = at;
          }
        }
      });
    }
  }
  ~ServerProcess() { Stop(); }

  uint16_t port() const { return port_; }
  uint64_t lines() const { return lines_; }

  // SIGTERM, then the rest of the log; the last "login guard:" figures line.
  std::string Stop() {
    if (pid_ <= 0) return figures_;
    kill(pid_, SIGTERM);
    if (reader_.joinable()) reader_.join();
    if (log_ != nullptr) fclose(log_);
    log_ = nullptr;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::lock_guard lock(mutex_);
    return figures_;
  }

 private:
  pid_t pid_ = -1;
  FILE* log_ = nullptr;
  uint16_t port_ = 0;
  std::thread reader_;
  std::atomic<uint64_t> lines_{0};
  std::mutex mutex_;
  std::string figures_;
};

// A blocking connection from a chosen loopback address, its reads timing out
// soon so that a waiting reader sees the end of the run.
inline int ConnectFrom(const char* source, uint16_t port) {
  const int fd = test::ConnectFrom(source, port, std::chrono::milliseconds(100));
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// Exactly `size` bytes, or false at the end of the run or of the stream.
inline bool ReadAll(int fd, uint8_t* data, size_t size, Clock::time_point end) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && Clock::now() < end) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A sealed LOGIN or VERIFY of `code` for the bench's key.
inline size_t SealedAccess(int32_t command, std::string_view name, uint16_t code,
                           FrameRandom& random, FrameBuffer& frame) {
  frame = FrameBuffer{};
  StoreLeI32(&frame[kLengthOffset], kAccessIdOffset + kAccessIdSize);
  StoreLeI32(&frame[kCodeOffset], command);
  std::memcpy(&frame[kClientNameOffset], name.data(), std::min(name.size(), kClientNameSize));
  StoreLe16(&frame[kAccessCodeOffset], code);
  std::memcpy(&frame[kAccessIdOffset], kKeyId, kAccessIdSize);
  return SealFrame(frame, random);
}

// One whole answer, opened; its code, or nothing at the end of the stream.
inline std::optional<int32_t> ReadAnswer(int fd, Clock::time_point end) {
  FrameBuffer frame{};
  if (!ReadAll(fd, frame.data(), kLengthCodeOnly + 1, end)) return std::nullopt;
  size_t size = 0;
  if (CheckFrameHead(frame, kLengthCodeOnly + 1, &size) != FrameError::kNone) return std::nullopt;
  if (size > kLengthCodeOnly + 1 &&
      !ReadAll(fd, frame.data() + kLengthCodeOnly + 1, size - kLengthCodeOnly - 1, end)) {
    return std::nullopt;
  }
  if (OpenFrame(frame) != FrameError::kNone) return std::nullopt;
  return LoadLeI32(&frame[kCodeOffset]);
}

inline std::string AddressText(uint32_t address) {
  in_addr in{htonl(address)};
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

// One honest client: logs in, then READ, with a VERIFY of the right code
// every 50th request. Counts the requests answered as they should be.
// `ready` (when given) counts the clients that have logged in.
inline void Honest(int n, uint16_t port, Clock::time_point end, std::atomic<uint64_t>& done,
                   std::atomic<int>* ready = nullptr) {
  KeyClient client;
  std::string error;
  const auto id = std::span(reinterpret_cast<const uint8_t*>(kKeyId), sizeof kKeyId - 1);
  if (!client.Connect("127.0.0.1", port, &error)) return;
  if (client.Login(Family::kCommandSet, "honest" + std::to_string(n), id, kKeyCode).result() != 0) {
    std::fprintf(stderr, "honest client %d: login refused\n", n);
    return;
  }
  if (ready != nullptr) ++*ready;
  for (int i = 1; Clock::now() < end; ++i) {
    Reply reply = i % 50 == 0 ? client.Verify(Family::kCommandSet, id, kKeyCode)
                              : client.Read(Family::kCommandSet, 0, 16);
    const bool good = i % 50 == 0 ? reply.code() == CodeIn(Family::kCommandSet, kAnswerAccepted)
                                  : reply.answered() && reply.result() == 0;
    if (!good) {
      std::fprintf(stderr, "honest client %d: request %d not served\n", n, i);
      return;
    }
    done.fetch_add(1);
  }
}

// "login guard: ... N refused ..." -> N, the codes the key judged and refused.
inline std::optional<uint64_t> JudgedCodes(const std::string& figures) {
  const size_t at = figures.find(" refused by the key");
  if (at == std::string::npos) return std::nullopt;
  size_t begin = figures.find_last_not_of("0123456789", at - 1) + 1;
  return std::stoull(figures.substr(begin, at - begin));
}

inline std::string Duration(double seconds) {
  char text[64];
  if (seconds < 120) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 2 * 86400) {
    std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
  } else if (seconds < 2 * 365 * 86400.0) {
    std::snprintf(text, sizeof text, "%.0f days", seconds / 86400);
  } else {
    std::snprintf(text, sizeof text, "%.1f years", seconds / (365 * 86400.0));
  }
  return text;
}

}  // namespace vt::bench
