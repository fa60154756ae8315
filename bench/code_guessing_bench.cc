// Guessing the access code over the network, as an attacker would, against a
// real vtserverd with its emulated key, while honest clients keep working.
//
// The attacker connects from 127.0.0.2 and sends VERIFY requests in
// pipelined batches (64 codes per write) over 1 or 64 connections, counting
// codes up from 0 towards the key's code (65535, so a full sweep is timed),
// round and round for the whole run, so that the load on the server stays
// the same whether or not the code was found. Eight honest clients connect from
// 127.0.0.1, log in once with the right code and then repeat READ, with a
// VERIFY of the right code every 50th request. Each scenario runs in a fresh
// server for a fixed time; then the server is stopped and its final
// "login guard:" log line says how many codes the key actually judged.
//
// Reported per scenario: the attacker's answers per second, the codes the
// key judged per second (answers given without asking the key reveal
// nothing), the extrapolated time for all 65,536 codes at that rate, and the
// honest clients' requests per second. Last, the guard's settings played out
// for an attacker who asks the key the moment each penalty ends, or waits
// to be forgotten, whichever is faster: the time for all codes from one
// address in the long run.
//
//   code_guessing_bench [--server PATH] [--seconds N] [--setting Name=value]...
//
// PATH defaults to the vtserverd beside this program's build folder. Give
// `--setting GuardRefusals=0` to measure the server with the guard turned off.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/key_client.h"
#include "guard/access_settings.h"
#include "guard/login_guard.h"
#include "platform/byte_order.h"
#include "platform/settings_store.h"
#include "protocol/command_codes.h"
#include "protocol/frame_codec.h"

namespace vt {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kKeyCode = 65535;
constexpr char kKeyId[] = "BENCHKEY";
constexpr int kBatch = 64;
constexpr int kHonestClients = 8;
constexpr int kAnswerSize = kLengthCodeOnly + 1;

struct Options {
  std::string server;
  int seconds = 5;
  std::vector<std::string> settings;
};

// vtserverd --emulate-key on a port of its choosing, its log on a pipe.
class ServerProcess {
 public:
  ServerProcess(const Options& options, const std::string& settings_path) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipe_fds[1], STDERR_FILENO);
      setenv("VTKEY_CODE", std::to_string(kKeyCode).c_str(), 1);
      setenv("VTSERVER_INSTANCE_NAME",
             ("vt-code-guessing-bench-" + std::to_string(getpid())).c_str(), 1);
      execl(options.server.c_str(), options.server.c_str(), "--emulate-key", "--id", kKeyId,
            "--settings", settings_path.c_str(), static_cast<char*>(nullptr));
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
  }
  ~ServerProcess() { Stop(); }

  uint16_t port() const { return port_; }

  // SIGTERM, then the rest of the log; the last "login guard:" line.
  std::string Stop() {
    std::string figures;
    if (pid_ <= 0) return figures;
    kill(pid_, SIGTERM);
    char line[1024];
    while (log_ != nullptr && fgets(line, sizeof line, log_) != nullptr) {
      if (const char* at = std::strstr(line, "login guard:")) figures = at;
    }
    if (log_ != nullptr) fclose(log_);
    log_ = nullptr;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return figures;
  }

 private:
  pid_t pid_ = -1;
  FILE* log_ = nullptr;
  uint16_t port_ = 0;
};

// A blocking connection from a chosen loopback address.
int ConnectFrom(const char* source, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval timeout{0, 100000};  // so that a waiting reader sees the end of the run
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Exactly `size` bytes, or false at the end of the run or of the stream.
bool ReadAll(int fd, uint8_t* data, size_t size, Clock::time_point end) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && Clock::now() < end) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct AttackTally {
  std::atomic<uint64_t> answers{0};
  std::atomic<int> next_code{0};
  std::atomic<bool> found{false};
  std::atomic<uint64_t> answers_to_find{0};  // answers until the code was accepted
};

// One attacking connection: claims batches of codes until time is up, and
// keeps going after the code was found so that the load stays the same.
void Attack(uint16_t port, Clock::time_point end, AttackTally& tally) {
  int fd = ConnectFrom("127.0.0.2", port);
  if (fd < 0) return;
  FrameRandom random(static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
  const int32_t verify = CodeIn(Family::kCommandSet, kCodeVerify);
  std::vector<uint8_t> batch;
  std::array<uint8_t, kAnswerSize> answer{};
  bool open = true;
  while (open && Clock::now() < end) {
    // All codes refused (answers given during a penalty look the same): start over.
    const int first = tally.next_code.fetch_add(kBatch) % 65536;
    batch.clear();
    for (int code = first; code < first + kBatch; ++code) {
      FrameBuffer frame{};
      StoreLeI32(&frame[kLengthOffset], kAccessIdOffset + kAccessIdSize);
      StoreLeI32(&frame[kCodeOffset], verify);
      StoreLe16(&frame[kAccessCodeOffset], static_cast<uint16_t>(code));
      std::memcpy(&frame[kAccessIdOffset], kKeyId, kAccessIdSize);
      const size_t size = SealFrame(frame, random);
      batch.insert(batch.end(), frame.begin(), frame.begin() + static_cast<long>(size));
    }
    if (send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(batch.size())) {
      break;
    }
    // Answer by answer: a server that makes this connection wait is measured too.
    for (int i = 0; i < kBatch && open; ++i) {
      open = ReadAll(fd, answer.data(), answer.size(), end);
      FrameBuffer frame{};
      std::memcpy(frame.data(), answer.data(), answer.size());
      if (!open || OpenFrame(frame) != FrameError::kNone) continue;
      const uint64_t answered = tally.answers.fetch_add(1) + 1;
      if (LoadLeI32(&frame[kCodeOffset]) == CodeIn(Family::kCommandSet, kAnswerAccepted) &&
          !tally.found.exchange(true)) {
        tally.answers_to_find = answered;
      }
    }
  }
  close(fd);
}

// One honest client: logs in, then READ, with a VERIFY of the right code
// every 50th request. Counts the requests answered as they should be.
void Honest(int n, uint16_t port, Clock::time_point end, std::atomic<uint64_t>& done) {
  KeyClient client;
  std::string error;
  const auto id = std::span(reinterpret_cast<const uint8_t*>(kKeyId), sizeof kKeyId - 1);
  if (!client.Connect("127.0.0.1", port, &error)) return;
  if (client.Login(Family::kCommandSet, "honest" + std::to_string(n), id, kKeyCode).result() != 0) {
    std::fprintf(stderr, "honest client %d: login refused\n", n);
    return;
  }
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
std::optional<uint64_t> JudgedCodes(const std::string& figures) {
  const size_t at = figures.find(" refused by the key");
  if (at == std::string::npos) return std::nullopt;
  size_t begin = figures.find_last_not_of("0123456789", at - 1) + 1;
  return std::stoull(figures.substr(begin, at - begin));
}

std::string Duration(double seconds) {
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

void RunScenario(const Options& options, const std::string& settings_path, int connections) {
  ServerProcess server(options, settings_path);
  if (server.port() == 0) {
    std::fprintf(stderr, "vtserverd did not start (%s)\n", options.server.c_str());
    return;
  }
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(options.seconds);
  AttackTally tally;
  std::atomic<uint64_t> honest{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kHonestClients; ++i) {
    threads.emplace_back([&, i] { Honest(i, server.port(), end, honest); });
  }
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&] { Attack(server.port(), end, tally); });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string figures = server.Stop();

  const double honest_rate = static_cast<double>(honest.load()) / seconds;
  if (connections == 0) {
    std::printf("no attack:                    honest: %.0f requests/s\n", honest_rate);
    return;
  }
  const double answers = static_cast<double>(tally.answers.load());
  // A server without the guard judges every code it answers.
  const double judged = static_cast<double>(JudgedCodes(figures).value_or(tally.answers));
  std::printf(
      "attack over %2d connection(s): %9.0f answers/s, %9.1f codes judged/s "
      "(all 65,536 in %s at this rate)%s; honest: %.0f requests/s\n",
      connections, answers / seconds, judged / seconds,
      Duration(65536.0 * seconds / std::max(judged, 1.0)).c_str(),
      tally.found ? ", code found" : "", honest_rate);
  if (tally.found) {
    std::printf("  code found after %llu answers\n",
                static_cast<unsigned long long>(tally.answers_to_find.load()));
  }
  if (!figures.empty()) std::printf("  server: %s", figures.c_str());
}

// The attacker's best plan against the guard's settings, played out on its
// own clock: the long-run time for all codes from one address.
void PlayOut(const LoginGuardSettings& settings) {
  class Length final : public LoginGuardObserver {
   public:
    void OnPenaltyStarted(const Ipv4Network&, uint32_t s) override { seconds = s; }
    void OnPenaltyEnded(const Ipv4Network&) override {}
    uint32_t seconds = 0;
  };
  if (settings.refusals == 0) {
    std::printf("guard off: nothing but the key's speed limits the attacker\n");
    return;
  }
  double best = 1e300;
  uint32_t best_give_up = 0;
  for (uint64_t give_up = settings.penalty_seconds; give_up <= 2ull * settings.max_penalty_seconds;
       give_up *= 2) {
    LoginGuard guard(settings);
    Length length;
    guard.set_observer(&length);
    int64_t now = 0;
    for (int code = 0; code < 65536; ++code) {
      length.seconds = 0;
      guard.Refused(0x7F000002, now);
      if (length.seconds != 0) {
        now += length.seconds >= give_up ? settings.forget_seconds : length.seconds;
      }
    }
    if (static_cast<double>(now) < best) {
      best = static_cast<double>(now);
      best_give_up = static_cast<uint32_t>(give_up);
    }
  }
  std::printf(
      "all 65,536 codes from one address in the long run: %s at best "
      "(starting afresh once penalties reach %u s)\n",
      Duration(best).c_str(), best_give_up);
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
  vt::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--server" && i + 1 < argc) {
      options.server = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      options.seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--setting" && i + 1 < argc) {
      options.settings.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--server PATH] [--seconds N] [--setting Name=value]...\n",
                   argv[0]);
      return 2;
    }
  }
  if (options.server.empty()) {
    std::error_code ignored;
    options.server = (std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() /
                      ".." / "daemon" / "vtserverd")
                         .string();
  }
  const std::string settings_path =
      (std::filesystem::temp_directory_path() / ("vt-code-guessing-" + std::to_string(getpid())))
          .string();
  {
    std::ofstream file(settings_path, std::ios::trunc);
    file << "Port=0\n";
    for (const std::string& line : options.settings) file << line << "\n";
  }
  std::printf(
      "vtserverd: %s, %d s per scenario, %d honest clients from 127.0.0.1, "
      "attacker from 127.0.0.2\n",
      options.server.c_str(), options.seconds, vt::kHonestClients);
  for (int connections : {0, 1, 64}) vt::RunScenario(options, settings_path, connections);
  vt::PlayOut(vt::ReadAccessSettings(vt::SettingsStore(settings_path)).guard);
  std::filesystem::remove(settings_path);
  return 0;
}
