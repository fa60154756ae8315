// Whom the login guard and the connection limits hold back, against a real
// vtserverd with its emulated key, each attack in a fresh server for a fixed
// time with eight honest clients (127.0.0.1, logged in, READ and now and then
// VERIFY) beside it:
//  - one network: an attacker rotating through 127.1.0.0/24 (five codes an
//    address) then keeping its share empty with one wrong code every 10 s;
//    meanwhile 30 first-time clients from 127.2.0.0/24 and 30 from inside
//    127.1.0.0/24 log in with the right code, one at a time;
//  - 64 networks: an attacker rotating through 127.3.0.0/24 to 127.3.63.0/24;
//    the codes the key judged and, played out on the guard's own clock,
//    the time all 65,536 codes take;
//  - this machine: with the default settings, an attacker rotating through
//    127.0.0.0/8, against one address (127.0.0.2) on one connection;
//  - a full table: GuardSharedBurst=0 and 64 tracked sources all penalised;
//    a newcomer sends fifty wrong codes: how many the key judged;
//  - a storm: 1,000 clients of one address connect and send LOGIN at once,
//    three storms in a row: how many got in and how long the last took;
//  - silent holders: 400 silent connections from this machine, then a new
//    client from it: whether it was served and how fast.
// Every scenario but the storm and the holders plays many machines over
// loopback (GuardLoopbackOneSource=0) unless said otherwise.
//
//   guard_sources_bench [--server PATH] [--seconds N]
#include <poll.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "bench/guessing_rig.h"
#include "guard/login_guard.h"

namespace vt::bench {
namespace {

struct Run {
  std::string server;
  int seconds = 10;
};

// What an attack reports besides the honest clients' rate.
struct Outcome {
  std::string text;
};

using AttackRun = std::function<void(uint16_t port, Clock::time_point end, Outcome&)>;

// Wrong VERIFYs on one new connection from `source`; the answers read.
int Guess(const std::string& source, uint16_t port, int count, Clock::time_point end) {
  const int fd = ConnectFrom(source.c_str(), port);
  if (fd < 0) return 0;
  FrameRandom random(static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
  static std::atomic<uint32_t> next_code{0};
  std::vector<uint8_t> batch;
  FrameBuffer frame{};
  for (int i = 0; i < count; ++i) {
    const size_t size = SealedAccess(CodeIn(Family::kCommandSet, kCodeVerify), {},
                                     static_cast<uint16_t>(next_code++ % 65535), random, frame);
    batch.insert(batch.end(), frame.begin(), frame.begin() + static_cast<long>(size));
  }
  int answered = 0;
  if (send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(batch.size())) {
    while (answered < count && ReadAnswer(fd, end)) ++answered;
  }
  close(fd);
  return answered;
}

// A LOGIN with the right code on a new connection from `source`: got in.
bool LogIn(const std::string& source, uint16_t port, const std::string& name,
           Clock::time_point end) {
  const int fd = ConnectFrom(source.c_str(), port);
  if (fd < 0) return false;
  FrameRandom random(static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
  FrameBuffer frame{};
  const size_t size =
      SealedAccess(CodeIn(Family::kCommandSet, kCodeLogin), name, kKeyCode, random, frame);
  bool in = false;
  if (send(fd, frame.data(), size, MSG_NOSIGNAL) == static_cast<ssize_t>(size)) {
    FrameBuffer answer{};
    size_t whole = 0;
    in = ReadAll(fd, answer.data(), kLengthCodeOnly + 1, end) &&
         CheckFrameHead(answer, kLengthCodeOnly + 1, &whole) == FrameError::kNone &&
         (whole <= kLengthCodeOnly + 1 ||
          ReadAll(fd, answer.data() + kLengthCodeOnly + 1, whole - kLengthCodeOnly - 1, end)) &&
         OpenFrame(answer) == FrameError::kNone && LoadLeI32(&answer[kResultOffset]) == 0;
  }
  close(fd);
  return in;
}

std::string Loopback(uint32_t b, uint32_t c, uint32_t d) {
  return AddressText(0x7F000000u | b << 16 | c << 8 | d);
}

// The scenario in a fresh server with the honest clients beside it; prints
// one row: the honest rate, the codes the key judged, what the attack says.
double RunScenario(const Run& run, const std::string& name, const std::string& settings,
                   const AttackRun& attack, double honest_without = 0) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vt-guard-sources-" + std::to_string(getpid())))
          .string();
  std::ofstream(path, std::ios::trunc) << "Port=0\n" << settings;
  ServerProcess server(run.server, path);
  if (server.port() == 0) {
    std::fprintf(stderr, "vtserverd did not start (%s)\n", run.server.c_str());
    return 0;
  }
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(run.seconds);
  std::atomic<uint64_t> honest{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kHonestClients; ++i) {
    threads.emplace_back([&, i] { Honest(i, server.port(), end, honest, &ready); });
  }
  // The honest clients have logged in before the attack, as they would have.
  while (ready < kHonestClients && Clock::now() < start + std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Outcome outcome;
  if (attack) threads.emplace_back([&] { attack(server.port(), end, outcome); });
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string figures = server.Stop();
  std::filesystem::remove(path);
  const double rate = static_cast<double>(honest.load()) / seconds;
  const std::optional<uint64_t> judged = JudgedCodes(figures);
  std::printf("%-22s honest %7.0f req/s", name.c_str(), rate);
  if (honest_without > 0) std::printf(" (%.2f of no attack)", rate / honest_without);
  if (attack) {
    std::printf("; judged %llu; %s", static_cast<unsigned long long>(judged.value_or(0)),
                outcome.text.c_str());
  }
  std::printf("\n");
  return rate;
}

// One network's attacker, then the first-time clients of another and of its own.
void OneNetwork(uint16_t port, Clock::time_point end, Outcome& outcome) {
  const auto drained = Clock::now() + std::chrono::seconds(2);
  for (uint32_t n = 1; n <= 254 && Clock::now() < drained; ++n) {
    Guess(Loopback(1, 0, n), port, 5, end);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (uint32_t n = 0; !done; ++n) {
      Guess(Loopback(1, 0, 1 + n % 200), port, 1, end);
      for (int i = 0; i < 100 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  int other = 0, own = 0;
  const auto step = (end - Clock::now()) / 31;
  for (uint32_t i = 1; i <= 30; ++i) {
    std::this_thread::sleep_for(step);
    other +=
        LogIn(Loopback(2, 0, i), port, "first" + std::to_string(i), end + std::chrono::seconds(5));
    own += LogIn(Loopback(1, 0, 200 + i), port, "own" + std::to_string(i),
                 end + std::chrono::seconds(5));
  }
  done = true;
  trickle.join();
  outcome.text = "first-time clients from 127.2.0.0/24 in " + std::to_string(other) +
                 " of 30, from inside 127.1.0.0/24 " + std::to_string(own) + " of 30";
}

// The attacker's fastest pace over `networks` /24s played out on the
// guard's clock: the time until all 65,536 codes were judged.
double PlayOutNetworks(int networks) {
  LoginGuard guard;
  int64_t now = 0;
  uint32_t judged = 0;
  for (uint32_t host = 0; judged < 65536 && now < 400LL * 86400; ++host) {
    bool any = false;
    for (uint32_t network = 0; network < static_cast<uint32_t>(networks); ++network) {
      const GuardSource who = GuardSource::Ipv4Block(0x0A000000 | network << 8 | host % 250, 32);
      if (guard.Check(who, {}, now) != GuardAnswer::kAsk) continue;
      guard.Refused(who, now);
      ++judged;
      any = true;
    }
    if (!any) now += 60;
  }
  return static_cast<double>(now);
}

void Rotate(uint16_t port, Clock::time_point end, const std::function<std::string(uint32_t)>& at,
            int workers) {
  std::atomic<uint32_t> next{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      while (Clock::now() < end) Guess(at(next++), port, 5, end);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// `count` connections from this machine, each sending LOGIN at once; how
// many got in and how long until the last answer.
std::pair<int, double> Storm(uint16_t port, int count) {
  std::vector<int> fds;
  FrameRandom random(static_cast<uint64_t>(Clock::now().time_since_epoch().count()));
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) fds.push_back(ConnectFrom("127.0.0.1", port));
  for (int i = 0; i < count; ++i) {
    FrameBuffer frame{};
    const size_t size = SealedAccess(CodeIn(Family::kCommandSet, kCodeLogin),
                                     "storm" + std::to_string(i), kKeyCode, random, frame);
    if (fds[static_cast<size_t>(i)] >= 0)
      send(fds[static_cast<size_t>(i)], frame.data(), size, MSG_NOSIGNAL);
  }
  int in = 0;
  const auto deadline = start + std::chrono::seconds(10);
  for (int fd : fds) {
    if (fd < 0) continue;
    FrameBuffer answer{};
    if (ReadAll(fd, answer.data(), kLengthCodeOnly + 1, deadline)) {
      size_t whole = 0;
      if (CheckFrameHead(answer, kLengthCodeOnly + 1, &whole) == FrameError::kNone &&
          ReadAll(fd, answer.data() + kLengthCodeOnly + 1, whole - kLengthCodeOnly - 1, deadline) &&
          OpenFrame(answer) == FrameError::kNone && LoadLeI32(&answer[kResultOffset]) == 0) {
        ++in;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  return {in, seconds};
}

}  // namespace
}  // namespace vt::bench

int main(int argc, char** argv) {
  using namespace vt::bench;
  Run run;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--server" && i + 1 < argc) {
      run.server = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      run.seconds = std::max(3, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--server PATH] [--seconds N]\n", argv[0]);
      return 2;
    }
  }
  if (run.server.empty()) {
    std::error_code ignored;
    run.server = (std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() / ".." /
                  "daemon" / "vtserverd")
                     .string();
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  std::printf("vtserverd: %s, %d s per scenario\n", run.server.c_str(), run.seconds);
  const std::string many = "GuardLoopbackOneSource=0\n";
  const double base_many = RunScenario(run, "no attack, many:", many, nullptr);
  const double base_default = RunScenario(run, "no attack, default:", "", nullptr);
  RunScenario(run, "one /24 and a trickle:", many, OneNetwork, base_many);
  RunScenario(
      run, "64 /24s:", many,
      [](uint16_t port, Clock::time_point end, Outcome& outcome) {
        Rotate(
            port, end, [](uint32_t n) { return Loopback(3, n % 64, 1 + n / 64 % 250); }, 16);
        outcome.text = "all 65,536 codes in " + Duration(PlayOutNetworks(64)) + " (played out)";
      },
      base_many);
  RunScenario(
      run, "127.0.0.0/8 rotating:", "",
      [](uint16_t port, Clock::time_point end, Outcome& outcome) {
        Rotate(
            port, end, [](uint32_t n) { return Loopback(1 + n / 250 % 250, 0, 1 + n % 250); }, 16);
        outcome.text = "default settings";
      },
      base_default);
  RunScenario(
      run, "one address:", "",
      [](uint16_t port, Clock::time_point end, Outcome& outcome) {
        Rotate(
            port, end, [](uint32_t) { return std::string("127.0.0.2"); }, 1);
        outcome.text = "default settings";
      },
      base_default);
  // The table is filled by more penalised addresses than it holds; the
  // newcomer's codes judged are the second row's count less the first's.
  for (bool newcomer : {false, true}) {
    RunScenario(
        run, newcomer ? "full table + newcomer:" : "full table, no budget:",
        many +
            "GuardSharedBurst=0\nGuardAddresses=64\nGuardPenalty=3600\nGuardMaxPenalty="
            "3600\nGuardDelay=0\n",
        [newcomer](uint16_t port, Clock::time_point end, Outcome& outcome) {
          for (uint32_t n = 1; n <= 80; ++n) Guess(Loopback(4, 0, n), port, 5, end);
          outcome.text = "80 addresses penalised";
          if (!newcomer) return;
          outcome.text += ", then a newcomer sent 50 wrong codes";
          Guess(Loopback(4, 1, 1), port, 50, end);
        },
        base_many);
  }
  RunScenario(
      run, "storm of 1,000 x 3:", "",
      [](uint16_t port, Clock::time_point, Outcome& outcome) {
        for (int round = 0; round < 3; ++round) {
          const auto [in, seconds] = Storm(port, 1000);
          char text[96];
          std::snprintf(text, sizeof text, "%s%d of 1000 in %.2f s", round ? ", " : "", in,
                        seconds);
          outcome.text += text;
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
      },
      base_default);
  RunScenario(
      run, "400 silent holders:", "",
      [](uint16_t port, Clock::time_point end, Outcome& outcome) {
        std::vector<int> held;
        for (int i = 0; i < 400; ++i) held.push_back(ConnectFrom("127.0.0.5", port));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const auto asked = Clock::now();
        const bool in = LogIn("127.0.0.5", port, "newcomer", end + std::chrono::seconds(5));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        char text[96];
        std::snprintf(text, sizeof text, "a newcomer from the same address %s in %.1f ms",
                      in ? "served" : "NOT served", ms);
        outcome.text = text;
        for (int fd : held) {
          if (fd >= 0) close(fd);
        }
      },
      base_default);
  return 0;
}
