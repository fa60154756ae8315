// vt_load: vtserverd --emulate-key under load, beside the floor (the least a
// server on this machine can do per request), both measured in the same run.
// See README.md, "Benchmarks", for what each figure means.
#include <fmt/core.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/daemon_process.h"
#include "bench/load/floor_server.h"
#include "bench/load/http_row.h"
#include "bench/load/key_load.h"
#include "bench/load/key_process.h"
#include "bench/load/load_run.h"
#include "bench/load/report.h"
#include "platform/open_file_limit.h"

namespace vt::load {
namespace {

using std::chrono::milliseconds;

// The defaults of a run without arguments. An empty `server` or `key_program` means the build's
// own, an empty `before` no second server, and port 0 that a server is started here. main()
// enforces the ranges, and the code below relies on them.
struct Options {
  std::string mode = "all";
  std::string server;
  std::string before;  // a second vtserverd, measured beside the first
  std::string key_program;
  int target_port = 0;
  bool floor = true;
  double seconds = 3;
  double warmup_seconds = 0.5;
  int threads = 4;
  int repeat = 3;
  int burst_clients = 1000;
  int idle_sessions = 10000;
  int key_clients = 64;
  int latency_ms = 2;
  double hung_seconds = 10;
};

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // The value follows the colon and one space, hence + 2; the first processor listed stands for
    // all.
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

std::string DefaultServer() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // Three levels up from the executable is the build folder: /b/bench/load/vt_load leads to
  // /b/daemon/vtserverd. If the link cannot be read, `self` is empty and the relative path
  // daemon/vtserverd results.
  return (self.parent_path().parent_path().parent_path() / "daemon" / "vtserverd").string();
}

// The servers of the key rows: this build's, and the one given by --before.
std::vector<std::pair<std::string, std::string>> KeyTargets(const Options& options) {
  // --port plays no part here; the key rows start their own servers.
  std::vector<std::pair<std::string, std::string>> targets = {
      {options.before.empty() ? "vtserverd" : "after",
       options.server.empty() ? DefaultServer() : options.server}};
  if (!options.before.empty()) targets.push_back({"before", options.before});
  return targets;
}

// A key process of its own and a server over it, for one row.
struct KeyedServer {
  KeyedServer(const std::string& key_program, int latency_ms, const std::string& program)
      : key(key_program, latency_ms), server(program, {"--device-dir", key.device_dir()}) {}
  // False, with the row saying why and *ok cleared, when either did not start.
  bool Started(const std::string& name, bool* ok) const {
    // Port 0 is how a server that did not start shows itself. Both error texts are printed, as
    // either side can be the cause.
    if (key.ok() && server.port() != 0) return true;
    fmt::print("{:<10} | FAILED: {}{}\n", name, key.error(), server.error());
    *ok = false;
    return false;
  }
  // The order of these two matters: the server's argument comes from key.device_dir(), so the key
  // must be constructed first, and on destruction the server goes before the key it uses.
  KeyProcess key;
  DaemonProcess server;
};

// Each target gets a key process and a server of its own, one after the other.
bool RunKeyModes(const Options& options, bool all) {
  bool ok = true;
  const std::string key_program =
      options.key_program.empty() ? DefaultKeyProgram() : options.key_program;
  const auto targets = KeyTargets(options);
  const int n = options.key_clients;
  if (all || options.mode == "slow-key") {
    // A command-set READ is three transactions: select, read, release.
    const double limit = 1000.0 / (3.0 * options.latency_ms);
    fmt::print(
        "\nslow key: vtkeyd --latency {} ms, {} clients asking READ(240) for {} s; the key's "
        "limit is {:.1f} requests/s (3 transactions each)\n",
        options.latency_ms, n, options.seconds, limit);
    fmt::print("{:<10} | {:>8} {:>7} | {:>8} {:>6} {:>6} | {:>10} {:>10} | {:>10}\n", "server",
               "req/s", "/limit", "busiest", "least", "ratio", "status p50", "status p99",
               "not served");
    for (const auto& [name, program] : targets) {
      KeyedServer keyed(key_program, options.latency_ms, program);
      if (!keyed.Started(name, &ok)) continue;
      const DaemonProcess& server = keyed.server;
      const SlowKeyResult r = RunSlowKey(server.port(), server.control_path(), n,
                                         milliseconds(static_cast<int>(options.seconds * 1000)));
      // When `least` is 0 the ratio is printed as 0.00 instead of being divided, so 0.00 does not
      // mean an even share.
      fmt::print(
          "{:<10} | {:>8.1f} {:>7.2f} | {:>8} {:>6} {:>6.2f} | {:>7.1f} ms {:>7.1f} ms | "
          "{:>10}{}\n",
          name, r.requests_per_second, r.requests_per_second / limit, r.busiest, r.least,
          r.least > 0 ? static_cast<double>(r.busiest) / static_cast<double>(r.least) : 0.0,
          r.control_p50_ms, r.control_p99_ms, r.not_served,
          r.error.empty() ? "" : "; FAILED: " + r.error);
      ok &= r.error.empty();
      std::fflush(stdout);
    }
  }
  if (all || options.mode == "hung-key") {
    fmt::print(
        "\nhung key: {} clients asking READ(240); vtkeyd stopped (SIGSTOP) for {} s, then "
        "resumed; answer timeout 5 s; a new connection's LOGIN {} ms into the stop; from the "
        "stop: that LOGIN answered, and every request waiting at the stop but the one under way\n",
        n, options.hung_seconds, kNewcomerAfter.count());
    fmt::print("{:<10} | {:>11} {:>11} {:>6} | {:>10} {:>10} | {:>10} {:>10} | {:>12}\n", "server",
               "status p99", "status max", "asked", "new LOGIN", "queue", "worst wait",
               "unanswered", "after resume");
    for (const auto& [name, program] : targets) {
      KeyedServer keyed(key_program, 0, program);
      if (!keyed.Started(name, &ok)) continue;
      // The key is stopped and resumed through callbacks, so that the measuring side picks the
      // moments. They hold `keyed` by reference, which lives until the row is printed.
      const HungKeyResult r = RunHungKey(
          keyed.server.port(), keyed.server.control_path(), n,
          milliseconds(static_cast<int>(options.hung_seconds * 1000)), [&] { keyed.key.Stop(); },
          [&] { keyed.key.Resume(); });
      // A negative time stands for something that did not happen in the run.
      auto ms = [](double v) { return v < 0 ? std::string("none") : fmt::format("{:.0f} ms", v); };
      fmt::print(
          "{:<10} | {:>8.1f} ms {:>8.0f} ms {:>6} | {:>10} {:>10} | {:>7.0f} ms {:>10} | "
          "{:>12}{}\n",
          name, r.control_p99_ms, r.control_max_ms, r.control_answers, ms(r.new_login_ms),
          ms(r.queue_answered_ms), r.worst_wait_ms, r.unanswered, ms(r.first_after_resume_ms),
          r.error.empty() ? "" : "; FAILED: " + r.error);
      ok &= r.error.empty();
      std::fflush(stdout);
    }
  }
  if (all || options.mode == "key-cpu") {
    // The total stays the same for 1 and 16 clients, so the two rows differ in concurrency and not
    // in the amount of work.
    constexpr int kReads = 20000;
    fmt::print(
        "\nkey CPU: vtkeyd without latency, {} READ(240) in all; the server's CPU time (every "
        "thread) per READ\n",
        kReads);
    fmt::print("{:<10} | {:>8} | {:>12} {:>10}\n", "server", "clients", "CPU per READ", "req/s");
    for (const auto& [name, program] : targets) {
      for (const int clients : {1, 16}) {
        KeyedServer keyed(key_program, 0, program);
        if (!keyed.Started(name, &ok)) continue;
        const KeyCpuResult r = RunKeyCpu(keyed.server.port(), keyed.server.pid(), clients, kReads);
        fmt::print("{:<10} | {:>8} | {:>9.1f} us {:>10.0f}{}\n", name, clients, r.cpu_us_per_read,
                   r.requests_per_second, r.error.empty() ? "" : "; FAILED: " + r.error);
        ok &= r.error.empty();
        std::fflush(stdout);
      }
    }
  }
  if (all || options.mode == "sweep") {
    fmt::print(
        "\nsweep: {} idle sessions closed by one idle sweep (a minute or two after they log in) "
        "while 8 honest clients ask READ(240)\n",
        options.idle_sessions);
    fmt::print("{:<10} | {:>12} {:>12} | {:>10}\n", "server", "honest worst", "honest p99",
               "swept after");
    for (const auto& [name, program] : targets) {
      DaemonProcess server(program);
      if (server.port() == 0) {
        fmt::print("{:<10} | FAILED: {}\n", name, server.error());
        ok = false;
        continue;
      }
      // The 8 must agree with the heading above. The 150 s leave half a minute beyond the two
      // minutes named there.
      const SweepResult r = RunSweep(server.port(), server.control_path(), options.idle_sessions, 8,
                                     std::chrono::seconds(150));
      fmt::print("{:<10} | {:>9.1f} ms {:>9.1f} ms | {:>8.0f} s{}\n", name, r.worst_ms, r.p99_ms,
                 r.sweep_seconds, r.error.empty() ? "" : "; FAILED: " + r.error);
      ok &= r.error.empty();
      std::fflush(stdout);
    }
  }
  return ok;
}

// Starts the servers, runs the rows the mode asks for and returns the exit status: 0 if all went
// well, 1 if a server did not start or a row failed. A failed row does not stop the later ones.
// The servers are held by unique_ptr until the end, so they keep running during the key rows as
// well.
int Run(const Options& options) {
  // 10,000 idle sessions need as many descriptors here (and in a floor
  // forked from here, which inherits the limit).
  const OpenFileLimit open_files = RaiseOpenFileLimit();
  fmt::print("machine: {} processors, {}; generator's {}\n", std::thread::hardware_concurrency(),
             CpuModel(), OpenFileLimitText(open_files));

  // Returns before the floor and the other servers start; --before, --port and --no-floor have no
  // effect on this mode.
  if (options.mode == "http") {
    return RunHttp(options.server.empty() ? DefaultServer() : options.server,
                   {options.repeat, options.threads,
                    milliseconds(static_cast<int>(options.warmup_seconds * 1000)),
                    milliseconds(static_cast<int>(options.seconds * 1000))});
  }
  // The floor forks, so it comes before any thread of ours.
  std::unique_ptr<FloorServer> floor;
  if (options.floor) {
    floor = std::make_unique<FloorServer>();
    if (floor->port() == 0) {
      fmt::print(stderr, "vt_load: the floor server did not start\n");
      return 1;
    }
  }
  std::unique_ptr<DaemonProcess> daemon;
  std::vector<Target> targets;
  if (options.target_port != 0) {
    // The pid of a server started elsewhere is not known here; -1 makes the idle rows skip its
    // memory figures.
    targets.push_back({"server :" + std::to_string(options.target_port),
                       static_cast<uint16_t>(options.target_port), -1});
  } else {
    const std::string program = options.server.empty() ? DefaultServer() : options.server;
    daemon = std::make_unique<DaemonProcess>(program);
    if (daemon->port() == 0) {
      fmt::print(stderr, "vt_load: {}\n", daemon->error());
      return 1;
    }
    targets.push_back(
        {options.before.empty() ? "vtserverd" : "after", daemon->port(), daemon->pid()});
  }
  std::unique_ptr<DaemonProcess> earlier;
  if (!options.before.empty()) {
    earlier = std::make_unique<DaemonProcess>(options.before);
    if (earlier->port() == 0) {
      fmt::print(stderr, "vt_load: {}\n", earlier->error());
      return 1;
    }
    targets.push_back({"before", earlier->port(), earlier->pid()});
  }
  if (floor) targets.push_back({"floor", floor->port(), floor->pid()});

  // Multiplied before the cast so that fractions survive: 0.5 s becomes 500 ms.
  const auto warmup = milliseconds(static_cast<int>(options.warmup_seconds * 1000));
  const auto measure = milliseconds(static_cast<int>(options.seconds * 1000));
  const bool all = options.mode == "all";
  bool ok = true;
  Report report(targets);
  int run = 0;  // a fresh name prefix per run keeps LOGINs from replacing one another
  // Gives b0-, b1-, i2- and so on, with one counter for all kinds. RunLoad appends a client
  // number, and the dash keeps the two numbers apart: without it run 1, client 23 and run 12,
  // client 3 would both be b123.
  auto prefix = [&run](const char* kind) { return fmt::format("{}{}-", kind, run++); };

  if (all || options.mode == "throughput" || options.mode == "idle") {
    fmt::print(
        "\nREAD(240): the median of {} runs of {} s (after {} s warm-up), up to {} client "
        "threads\n",
        options.repeat, options.seconds, options.warmup_seconds, options.threads);
    report.Header();
  }
  if (all || options.mode == "throughput") {
    for (int connections : {1, 64, 256}) {
      // The targets take turns, so a change in the machine's load falls on both.
      std::vector<std::vector<LoadResult>> runs(targets.size());
      for (int r = 0; r < options.repeat; ++r) {
        for (size_t i = 0; i < targets.size(); ++i) {
          runs[i].push_back(
              RunLoad(targets[i].port, connections, options.threads, warmup, measure, prefix("b")));
        }
      }
      std::vector<LoadResult> results;
      for (auto& target_runs : runs) results.push_back(Median(std::move(target_runs)));
      // &= makes the call even when `ok` is already false; && would leave out the rows after a
      // failure.
      ok &= report.Load(fmt::format("{} connections", connections), results);
    }
  }
  if (all || options.mode == "idle") {
    std::vector<double> cost_small, cost_large;
    // A small and a large crowd of idle sessions, compared at the end. --idle starts at 11, so the
    // second never equals 10 and the test below can tell them apart.
    for (int idle : {10, options.idle_sessions}) {
      std::vector<LoadResult> results;
      for (const Target& t : targets) {
        // Scoped to one target: the sessions are closed before the next target is measured, so
        // they do not weigh on its figures.
        IdleSessions sessions;
        std::string error;
        // Read before the logins, as `after` is read before the busy load, so the busy connections
        // stay out of the difference.
        const size_t before = t.pid > 0 ? ResidentBytes(t.pid) : 0;
        if (!sessions.Grow(t.port, static_cast<size_t>(idle), prefix("i"), &error)) {
          // A failed target gets an entry too, to keep results[i] in line with targets[i].
          results.push_back({.error = "idle LOGIN: " + error});
          continue;
        }
        const size_t after = t.pid > 0 ? ResidentBytes(t.pid) : 0;
        std::vector<LoadResult> runs;
        for (int r = 0; r < options.repeat; ++r) {
          runs.push_back(RunLoad(t.port, 64, options.threads, warmup, measure, prefix("b")));
        }
        results.push_back(Median(std::move(runs)));
        // Requiring growth also keeps the unsigned subtraction from wrapping. From 20 MiB to 60
        // MiB with 10,000 sessions makes 41,943,040 / 10,000, shown as 4194 bytes per session.
        if (idle == options.idle_sessions && t.pid > 0 && after > before) {
          fmt::print(
              "  {}: resident memory {:.1f} MiB -> {:.1f} MiB with {} idle sessions: "
              "{:.0f} bytes per session\n",
              t.name, static_cast<double>(before) / 1048576.0,
              static_cast<double>(after) / 1048576.0, idle,
              static_cast<double>(after - before) / idle);
        }
      }
      ok &= report.Load(fmt::format("64 busy + {} idle", idle), results);
      for (size_t i = 0; i < results.size(); ++i) {
        auto& costs = idle == 10 ? cost_small : cost_large;
        // Microseconds per request over the whole server: 200,000 requests/s make 5 us each. 0
        // marks a failed row and is left out of the ratio below.
        costs.push_back(results[i].requests_per_second > 0 ? 1e6 / results[i].requests_per_second
                                                           : 0);
      }
    }
    for (size_t i = 0; i < targets.size() && i < cost_large.size(); ++i) {
      // A ratio of 1.00 means that the additional idle sessions cost nothing; 5 us with 10 and 6
      // us with many gives 1.20.
      if (cost_small[i] > 0 && cost_large[i] > 0) {
        fmt::print("  {}: cost per request with {} idle / with 10 idle: {:.2f}\n", targets[i].name,
                   options.idle_sessions, cost_large[i] / cost_small[i]);
      }
    }
  }
  if (all || options.mode == "burst") {
    fmt::print("\nburst: {} clients connecting at once, each logging in\n", options.burst_clients);
    for (const Target& t : targets) {
      // The counter covers the whole network namespace and may already be above zero, so its
      // growth across the burst is what counts, and other listeners can add to it. -1 on both
      // sides means it could not be read.
      const int64_t before = ListenOverflows();
      const BurstResult burst =
          RunBurst(t.port, options.burst_clients, options.threads, prefix("s"));
      const int64_t after = ListenOverflows();
      fmt::print("  {:<10} {} logged in, the last after {:.1f} ms; ListenOverflows {} -> {}{}\n",
                 t.name, burst.logged_in, burst.last_login_ms, before, after,
                 burst.error.empty() ? "" : "; FAILED: " + burst.error);
      ok &= burst.error.empty();
    }
  }
  // A key mode must be named here, in RunKeyModes and in the --mode list of main(); one left out
  // here would start the servers, run no row and return 0.
  if (all || options.mode == "slow-key" || options.mode == "hung-key" ||
      options.mode == "key-cpu" || options.mode == "sweep") {
    ok &= RunKeyModes(options, all);
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace vt::load

int main(int argc, char** argv) {
  // A write to a connection the server has closed can then return EPIPE instead of killing the
  // process, and be reported as a failed row.
  signal(SIGPIPE, SIG_IGN);
  vt::load::Options options;
  CLI::App app{"Load generator: vtserverd --emulate-key and the floor, side by side"};
  // Without this check a misspelt mode would match no row and end with status 0.
  app.add_option("--mode", options.mode, "what to run")
      ->check(CLI::IsMember({"all", "throughput", "idle", "burst", "slow-key", "hung-key",
                             "key-cpu", "sweep", "http"}));
  app.add_option("--server", options.server, "the vtserverd to start (default: the build's)");
  app.add_option("--before", options.before,
                 "another vtserverd (an earlier build) measured beside this one in every row");
  app.add_option("--vtkeyd", options.key_program,
                 "the vtkeyd of the key rows (default: the build's)");
  app.add_option("--key-clients", options.key_clients, "clients in the key rows")
      ->check(CLI::Range(1, 1000));
  app.add_option("--latency", options.latency_ms, "the slow key's latency per transaction, ms")
      ->check(CLI::Range(1, 1000));
  app.add_option("--hung", options.hung_seconds, "how long the key stays stopped, s")
      ->check(CLI::Range(1.0, 60.0));
  // The range makes the later cast to uint16_t lossless. It is applied to a given value only, so
  // the default 0 can still mean that no port was named.
  app.add_option("--port", options.target_port,
                 "measure a server already listening on 127.0.0.1:PORT instead of starting one")
      ->check(CLI::Range(1, 65535));
  // The leading ! makes the flag store false when given; without the flag `floor` keeps its
  // default.
  app.add_flag("!--no-floor", options.floor, "leave out the floor server");
  // At least 0.1 s, or 100 ms, so the request rate is never divided by a zero duration.
  app.add_option("--seconds", options.seconds, "measured time per row")
      ->check(CLI::Range(0.1, 600.0));
  app.add_option("--warmup", options.warmup_seconds, "unmeasured time before each row")
      ->check(CLI::Range(0.0, 60.0));
  app.add_option("--repeat", options.repeat, "runs per row; the median is shown")
      ->check(CLI::Range(1, 99));
  app.add_option("--threads", options.threads, "client threads")->check(CLI::Range(1, 64));
  app.add_option("--burst-clients", options.burst_clients, "clients in the burst")
      ->check(CLI::Range(1, 100000));
  app.add_option("--idle", options.idle_sessions, "idle sessions in the large idle row")
      ->check(CLI::Range(11, 100000));
  // Returns from main() on --help or a bad argument, so Run() gets only options that passed their
  // checks.
  CLI11_PARSE(app, argc, argv);
  return vt::load::Run(options);
}
