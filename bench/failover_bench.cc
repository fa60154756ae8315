// How long a client of the shared library waits across a server's end: two
// vtserverd on one emulated key (vtkeyd), a client looping READs over both.
//   BM_FailoverAfterKill  the first is killed: the time from the kill to
//                         the first READ answered by the second.
//   BM_ComeBackAfterStart the only server is killed and started again on its
//                         port: the time from its port accepting again to
//                         the first READ answered after it.
//   BM_ComeBackAfterRestart `vtserverctl restart`: the time from the command
//                         returning to the first READ answered after it.
// Each iteration starts its own programs; the time reported is the wait
// alone (manual time), in milliseconds.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "tests/client_library/key_servers.h"

namespace vt::test {
namespace {

using Clock = std::chrono::steady_clock;

// READs until stopped; notes when the first READ answered after `mark` was
// (and `from`, when given, the server it came from).
class TimedReads {
 public:
  explicit TimedReads(vtc_session* session) : session_(session), thread_([this] { Run(); }) {}
  ~TimedReads() {
    stop_ = true;
    thread_.join();
  }
  void Mark(Clock::time_point mark) {
    mark_ns_ = mark.time_since_epoch().count();
    answered_ns_ = 0;
  }
  int reads() const { return reads_; }
  // The first READ answered after the mark, waiting for it up to 20 s.
  std::optional<Clock::duration> AnsweredAfterMark() const {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    while (answered_ns_ == 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (answered_ns_ == 0) return std::nullopt;
    return Clock::duration(answered_ns_ - mark_ns_);
  }
  bool failed() const { return failed_; }

 private:
  void Run() {
    while (!stop_) {
      vtc_reply reply;
      if (vtc_read(session_, VTC_COMMAND_SET, 0, 16, &reply) != VTC_OK) failed_ = true;
      const int64_t now = Clock::now().time_since_epoch().count();
      if (mark_ns_ != 0 && answered_ns_ == 0 && now > mark_ns_ && !failed_) answered_ns_ = now;
      ++reads_;
    }
  }
  vtc_session* session_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int> reads_{0};
  std::atomic<int64_t> mark_ns_{0};
  std::atomic<int64_t> answered_ns_{0};
  std::thread thread_;
};

bool Accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

bool WaitReads(const TimedReads& reads, int count) {
  const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
  while (reads.reads() < count && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return reads.reads() >= count;
}

enum class End { kKillFirst, kKillAndStart, kRestart };

void Measure(benchmark::State& state, End end) {
  double worst_ms = 0;
  for (auto _ : state) {
    KeyServers servers(end == End::kKillFirst ? 2 : 1);
    SessionPtr session(
        servers.Open(end == End::kKillFirst ? std::vector<size_t>{0, 1} : std::vector<size_t>{0}),
        vtc_close);
    if (!servers.ready() || Login(session.get()) != VTC_OK) {
      state.SkipWithError(("cannot start or log in: " + servers.why()).c_str());
      return;
    }
    TimedReads reads(session.get());
    if (!WaitReads(reads, 100)) {
      state.SkipWithError("the READs do not run");
      return;
    }
    switch (end) {
      case End::kKillFirst:
        reads.Mark(Clock::now());
        servers.server(0).Signal(SIGKILL);
        break;
      case End::kKillAndStart: {
        servers.server(0).Signal(SIGKILL);
        servers.server(0).WaitExit(std::chrono::milliseconds(5000));
        std::thread start([&] { servers.Start(0); });
        while (!Accepts(servers.port(0)))
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        reads.Mark(Clock::now());
        start.join();
        break;
      }
      case End::kRestart: {
        Program restart(BuildPath("tools/vtserverctl"),
                        {"--socket", servers.control(0), "restart"});
        restart.WaitExit(std::chrono::milliseconds(10000));
        reads.Mark(Clock::now());
        break;
      }
    }
    std::optional<Clock::duration> waited = reads.AnsweredAfterMark();
    if (!waited || reads.failed()) {
      state.SkipWithError("a READ failed or none was answered");
      return;
    }
    const double ms = std::chrono::duration<double, std::milli>(*waited).count();
    worst_ms = std::max(worst_ms, ms);
    state.SetIterationTime(ms / 1000);
  }
  state.counters["worst_ms"] = worst_ms;
}

void BM_FailoverAfterKill(benchmark::State& state) { Measure(state, End::kKillFirst); }
void BM_ComeBackAfterStart(benchmark::State& state) { Measure(state, End::kKillAndStart); }
void BM_ComeBackAfterRestart(benchmark::State& state) { Measure(state, End::kRestart); }

BENCHMARK(BM_FailoverAfterKill)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComeBackAfterStart)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComeBackAfterRestart)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vt::test

int main(int argc, char** argv) {
  // The programs of this build unless VT_BUILD_DIR names another.
  setenv("VT_BUILD_DIR", VT_DEFAULT_BUILD_DIR, 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
