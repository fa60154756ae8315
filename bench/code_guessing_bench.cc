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
// Three more attacks, each with the same honest clients beside it:
//  - rotating: `--addresses N` source addresses (127.16.0.1 and up) taken in
//    turn, five codes per address and connection, as fast as answered;
//  - paced: the same addresses, four codes per address per minute, under
//    the window's threshold;
//  - shared address: one wrong VERIFY a second from 127.0.0.3, where an
//    honest client that logged in before the attack logs in 30 more times
//    during it (each on a new connection); how many of them got in.
// For each: the log lines the server wrote per minute during the attack.
//
// Last, the pair allowance under interleaving: a client name that logged in
// from an address keeps three wrong codes of its own while the address is
// penalised; with a slow key (so that its requests run on the key thread)
// and a LOGIN from a second connection sent while the key is busy with each
// of ten wrong LOGINs under that name, how many of the ten reach the key.
//
//   code_guessing_bench [--server PATH] [--seconds N] [--addresses N]
//                       [--setting Name=value]... [--pair-only]
//
// Every address is a machine of its own (GuardLoopbackOneSource=0), as it
// would be on a network. PATH defaults to the vtserverd beside this
// program's build folder. Give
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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/guessing_rig.h"
#include "client/key_client.h"
#include "guard/access_settings.h"
#include "guard/login_guard.h"
#include "platform/byte_order.h"
#include "platform/settings_store.h"
#include "protocol/command_codes.h"
#include "protocol/frame_codec.h"

namespace vt {
namespace {

using namespace vt::bench;

constexpr int kBatch = 64;
constexpr int kAnswerSize = kLengthCodeOnly + 1;

struct Options {
  std::string server;
  int seconds = 5;
  int addresses = 4096;
  std::vector<std::string> settings;
  bool pair_only = false;
};

struct AttackTally {
  std::atomic<uint64_t> answers{0};
  std::atomic<int> next_code{0};
  std::atomic<uint64_t> next_address{0};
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

// Many source addresses taken in turn, `per_address` codes per address and
// connection; paced: each address waits a minute between its turns.
void RotatingAttack(uint16_t port, Clock::time_point start, Clock::time_point end,
                    AttackTally& tally, int addresses, int per_address, bool paced) {
  FrameRandom random(static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
  const int32_t verify = CodeIn(Family::kCommandSet, kCodeVerify);
  std::vector<uint8_t> batch;
  FrameBuffer frame{};
  while (Clock::now() < end) {
    const uint64_t turn = tally.next_address.fetch_add(1);
    if (paced) {
      const auto due = start + std::chrono::seconds(60 * (turn / static_cast<uint64_t>(addresses)));
      if (due >= end) return;
      std::this_thread::sleep_until(due);
    }
    const uint32_t address =
        0x7F100001u + static_cast<uint32_t>(turn % static_cast<uint64_t>(addresses));
    int fd = ConnectFrom(AddressText(address).c_str(), port);
    if (fd < 0) continue;
    batch.clear();
    const int first = tally.next_code.fetch_add(per_address);
    for (int code = first; code < first + per_address; ++code) {
      const size_t size =
          SealedAccess(verify, {}, static_cast<uint16_t>(code % 65535), random, frame);
      batch.insert(batch.end(), frame.begin(), frame.begin() + static_cast<long>(size));
    }
    if (send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(batch.size())) {
      for (int i = 0; i < per_address && ReadAnswer(fd, end); ++i) tally.answers.fetch_add(1);
    }
    close(fd);
  }
}

constexpr char kSharedAddress[] = "127.0.0.3";
constexpr int kSharedLogins = 30;

// One wrong VERIFY a second from the shared address (five at once first, to
// start the penalty), on one connection, opened again when closed.
void SharedAttacker(uint16_t port, Clock::time_point end, AttackTally& tally) {
  FrameRandom random(static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
  FrameBuffer frame{};
  int fd = -1;
  for (int n = 0; Clock::now() < end; ++n) {
    if (fd < 0) fd = ConnectFrom(kSharedAddress, port);
    if (fd < 0) break;
    const size_t size = SealedAccess(CodeIn(Family::kCommandSet, kCodeVerify), {},
                                     static_cast<uint16_t>(n % 65535), random, frame);
    if (send(fd, frame.data(), size, MSG_NOSIGNAL) != static_cast<ssize_t>(size) ||
        !ReadAnswer(fd, end)) {
      close(fd);
      fd = -1;
      continue;
    }
    tally.answers.fetch_add(1);
    if (n >= 5) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (fd >= 0) close(fd);
}

// The honest client behind the same address: one LOGIN with the right code
// on a new connection; true when it got in.
bool SharedLogin(uint16_t port, Clock::time_point end) {
  FrameRandom random(static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
  int fd = ConnectFrom(kSharedAddress, port);
  if (fd < 0) return false;
  FrameBuffer frame{};
  const size_t size =
      SealedAccess(CodeIn(Family::kCommandSet, kCodeLogin), "nat-honest", kKeyCode, random, frame);
  bool in = false;
  if (send(fd, frame.data(), size, MSG_NOSIGNAL) == static_cast<ssize_t>(size)) {
    FrameBuffer answer{};
    // The answer's result field says whether the key accepted.
    if (ReadAll(fd, answer.data(), kLengthCodeOnly + 1, end)) {
      size_t whole = 0;
      if (CheckFrameHead(answer, kLengthCodeOnly + 1, &whole) == FrameError::kNone &&
          (whole <= kLengthCodeOnly + 1 ||
           ReadAll(fd, answer.data() + kLengthCodeOnly + 1, whole - kLengthCodeOnly - 1, end)) &&
          OpenFrame(answer) == FrameError::kNone) {
        in = LoadLeI32(&answer[kResultOffset]) == 0;
      }
    }
  }
  close(fd);
  return in;
}

enum class AttackKind { kNone, kConnections, kRotating, kPaced, kShared };

struct Scenario {
  AttackKind kind;
  int connections;  // kConnections: from 127.0.0.2; kRotating and kPaced: worker threads
  const char* name;
};

void RunScenario(const Options& options, const std::string& settings_path,
                 const Scenario& scenario) {
  ServerProcess server(options.server, settings_path);
  if (server.port() == 0) {
    std::fprintf(stderr, "vtserverd did not start (%s)\n", options.server.c_str());
    return;
  }
  // The shared address's honest client has logged in before the attack.
  if (scenario.kind == AttackKind::kShared &&
      !SharedLogin(server.port(), Clock::now() + std::chrono::seconds(5))) {
    std::fprintf(stderr, "the shared address's client could not log in before the attack\n");
  }
  const uint64_t lines_before = server.lines();
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(options.seconds);
  AttackTally tally;
  std::atomic<uint64_t> honest{0};
  std::atomic<int> shared_in{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kHonestClients; ++i) {
    threads.emplace_back([&, i] { Honest(i, server.port(), end, honest); });
  }
  for (int i = 0; i < scenario.connections; ++i) {
    threads.emplace_back([&] {
      switch (scenario.kind) {
        case AttackKind::kConnections:
          Attack(server.port(), end, tally);
          break;
        case AttackKind::kRotating:
        case AttackKind::kPaced: {
          const bool paced = scenario.kind == AttackKind::kPaced;
          RotatingAttack(server.port(), start, end, tally, options.addresses, paced ? 4 : 5, paced);
          break;
        }
        case AttackKind::kShared:
          SharedAttacker(server.port(), end, tally);
          break;
        case AttackKind::kNone:
          break;
      }
    });
  }
  if (scenario.kind == AttackKind::kShared) {
    threads.emplace_back([&] {
      const auto step = (end - start) / kSharedLogins;
      for (int i = 0; i < kSharedLogins; ++i) {
        std::this_thread::sleep_until(start + step * i + step / 2);
        if (SharedLogin(server.port(), end + std::chrono::seconds(2))) ++shared_in;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double lines = static_cast<double>(server.lines() - lines_before);
  const std::string figures = server.Stop();

  const double honest_rate = static_cast<double>(honest.load()) / seconds;
  if (scenario.kind == AttackKind::kNone) {
    std::printf("%-24s honest: %.0f requests/s\n", scenario.name, honest_rate);
    return;
  }
  const double answers = static_cast<double>(tally.answers.load());
  // A server without the guard judges every code it answers.
  const double judged = static_cast<double>(JudgedCodes(figures).value_or(tally.answers));
  std::printf(
      "%-24s %9.0f answers/s, %9.1f codes judged/s (all 65,536 in %s at this rate)%s; "
      "honest: %.0f requests/s; log: %.0f lines/min\n",
      scenario.name, answers / seconds, judged / seconds,
      Duration(65536.0 * seconds / std::max(judged, 1.0)).c_str(),
      tally.found ? ", code found" : "", honest_rate, lines * 60 / seconds);
  if (scenario.kind == AttackKind::kShared) {
    std::printf("  the shared address's honest client got in %d times of %d\n", shared_in.load(),
                kSharedLogins);
  }
  if (tally.found) {
    std::printf("  code found after %llu answers\n",
                static_cast<unsigned long long>(tally.answers_to_find.load()));
  }
  if (!figures.empty()) std::printf("  server: %s", figures.c_str());
}

// Sends one sealed access request and waits for its answer's code.
std::optional<int32_t> AskAccess(int fd, int32_t command, std::string_view name, uint16_t code,
                                 FrameRandom& random, Clock::time_point end) {
  FrameBuffer frame{};
  const size_t size = SealedAccess(command, name, code, random, frame);
  if (send(fd, frame.data(), size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return {};
  return ReadAnswer(fd, end);
}

void PairAllowance(const Options& options) {
  constexpr int kWrongLogins = 10;
  constexpr int kVerifiesToPenalise = 5;
  const std::string settings_path =
      (std::filesystem::temp_directory_path() / ("vt-pair-allowance-" + std::to_string(getpid())))
          .string();
  // No delay for refused requests, and a penalty that outlasts the run.
  std::ofstream(settings_path, std::ios::trunc)
      << "Port=0\nGuardDelay=0\nGuardPenalty=600\nGuardLoopbackOneSource=0\n";
  // 100 ms per key transaction: the key thread is busy with each wrong
  // LOGIN long after the second connection's LOGIN has come in.
  ServerProcess server(options.server, settings_path, {"--latency", "100"});
  std::filesystem::remove(settings_path);
  if (server.port() == 0) {
    std::fprintf(stderr, "vtserverd did not start (%s)\n", options.server.c_str());
    return;
  }
  const auto end = Clock::now() + std::chrono::seconds(60);
  FrameRandom random(static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
  const int32_t login = CodeIn(Family::kCommandSet, kCodeLogin);
  const int32_t verify = CodeIn(Family::kCommandSet, kCodeVerify);
  const int alice = ConnectFrom("127.0.0.1", server.port());
  bool ok = alice >= 0 && AskAccess(alice, login, "alice", kKeyCode, random, end);
  for (int i = 0; ok && i < kVerifiesToPenalise; ++i) {
    ok = AskAccess(alice, verify, {}, static_cast<uint16_t>(i), random, end).has_value();
  }
  for (int i = 0; ok && i < kWrongLogins; ++i) {
    FrameBuffer frame{};
    const size_t size = SealedAccess(login, "alice", static_cast<uint16_t>(100 + i), random, frame);
    ok = send(alice, frame.data(), size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int bob = ConnectFrom("127.0.0.2", server.port());
    ok = ok && bob >= 0 && AskAccess(bob, login, "bob", kKeyCode, random, end) &&
         ReadAnswer(alice, end);
    if (bob >= 0) close(bob);
  }
  if (alice >= 0) close(alice);
  const std::optional<uint64_t> judged = JudgedCodes(server.Stop());
  if (!ok || !judged || *judged < kVerifiesToPenalise) {
    std::printf("pair allowance, interleaved: FAILED (a request went unanswered)\n");
    return;
  }
  std::printf(
      "pair allowance, interleaved: %llu of %d wrong LOGINs as a known name reached the key "
      "while its address was penalised (its allowance is 3)\n",
      static_cast<unsigned long long>(*judged - kVerifiesToPenalise), kWrongLogins);
}

// The attacker's best plan against the guard's settings, played out on its
// own clock: the long-run time for all codes from one address.
void PlayOut(const LoginGuardSettings& settings) {
  class Length final : public LoginGuardObserver {
   public:
    void OnPenaltyStarted(const GuardSource&, uint32_t s) override { seconds = s; }
    void OnPenaltyEnded(const GuardSource&) override {}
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

// Many addresses, none of them logged in: the shared budget is all they
// get, whatever their number. The long-run time for all codes.
void PlayOutShared(const LoginGuardSettings& settings) {
  if (settings.refusals == 0 || settings.shared_burst == 0) {
    std::printf("no shared budget: many addresses are limited by their number alone\n");
    return;
  }
  if (settings.shared_refill == 0) {
    std::printf("all 65,536 codes from any number of addresses: never (no refill)\n");
    return;
  }
  const double hours = (65536.0 - settings.shared_burst) / settings.shared_refill;
  std::printf("all 65,536 codes from any number of addresses, by the shared budget: %s\n",
              Duration(std::max(0.0, hours) * 3600).c_str());
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
  vt::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--server" && i + 1 < argc) {
      options.server = argv[++i];
    } else if (arg == "--addresses" && i + 1 < argc) {
      options.addresses = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--seconds" && i + 1 < argc) {
      options.seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--setting" && i + 1 < argc) {
      options.settings.emplace_back(argv[++i]);
    } else if (arg == "--pair-only") {
      options.pair_only = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--server PATH] [--seconds N] [--addresses N] "
                   "[--setting Name=value]... [--pair-only]\n",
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
  if (options.pair_only) {
    vt::PairAllowance(options);
    return 0;
  }
  const std::string settings_path =
      (std::filesystem::temp_directory_path() / ("vt-code-guessing-" + std::to_string(getpid())))
          .string();
  {
    std::ofstream file(settings_path, std::ios::trunc);
    // The attackers and the honest clients are machines of their own,
    // played over loopback.
    file << "Port=0\nGuardLoopbackOneSource=0\n";
    for (const std::string& line : options.settings) file << line << "\n";
  }
  std::printf(
      "vtserverd: %s, %d s per scenario, %d honest clients from 127.0.0.1, "
      "attacker from 127.0.0.2\n",
      options.server.c_str(), options.seconds, vt::bench::kHonestClients);
  using vt::AttackKind;
  const vt::Scenario scenarios[] = {
      {AttackKind::kNone, 0, "no attack:"},
      {AttackKind::kConnections, 1, "1 connection:"},
      {AttackKind::kConnections, 64, "64 connections:"},
      {AttackKind::kRotating, 32, "rotating addresses:"},
      {AttackKind::kPaced, 32, "paced, 4/address/min:"},
      {AttackKind::kShared, 1, "shared address:"},
  };
  for (const vt::Scenario& scenario : scenarios) vt::RunScenario(options, settings_path, scenario);
  vt::PairAllowance(options);
  const vt::LoginGuardSettings guard =
      vt::ReadAccessSettings(vt::SettingsStore(settings_path)).guard;
  vt::PlayOut(guard);
  vt::PlayOutShared(guard);
  std::filesystem::remove(settings_path);
  return 0;
}
