// What one host can no longer do to everyone else, over real loopback
// connections: 2,000 silent connections, 200 slowloris connections and 50
// connections sending random bytes, none of them logged in, are each closed
// by the rules for connections without a row while 8 logged-in clients go
// on being served. The server runs on a thread of its own with its real
// two-second frame deadline; its wall clock is set by hand, so the idle limit
// passes without a minute of waiting.
//
// Printed: the real clients' round trips alone, under attack and after the
// sweep, and how long the server took to close each kind of attacker. The
// program fails (exit 1) when an attacker is not closed or a real client is
// not served; the rules themselves are the session server's tests.
//
//   hostile_connections_bench
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulator/embedded_key_io.h"
#include "emulator/emulated_key.h"
#include "platform/event_loop.h"
#include "platform/open_file_limit.h"
#include "platform/settings_store.h"
#include "server/key_services.h"
#include "server/server_host.h"
#include "server/session_server.h"
#include "tests/support/answer_fields.h"
#include "tests/support/loopback_client.h"
#include "tests/support/request_fields.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace vt::test {
namespace {

using std::chrono::microseconds;

constexpr int kRealClients = 8;
constexpr int kSilent = 2000;
constexpr int kSlowloris = 200;
constexpr int kGarbage = 50;
constexpr milliseconds kWait{30000};  // only a broken server takes this long

class AtomicClock final : public Clock {
 public:
  int64_t NowSeconds() const override { return now.load(); }
  std::atomic<int64_t> now{1'700'000'000};
};

class QuietHost final : public ServerHost {};

// The server and its loop, on their own thread; every call into the server
// is made there.
class ServerThread {
 public:
  ServerThread(AtomicClock& clock, const std::string& settings_path) {
    std::string error;
    key_ = EmulatedKey::Create(KeySettings{}, &error);
    services_ = std::make_unique<KeyServices>(std::make_unique<EmbeddedKeyIo>(key_));
    settings_ = std::make_unique<SettingsStore>(settings_path);
    settings_->Write("Port", 0);
    server_ = std::make_unique<SessionServer>(loop_, host_, *settings_, clock);
    server_->SetHandlers(services_->command_set(), services_->legacy());
    server_->set_rowless_cap(kSilent + kSlowloris + kGarbage + 100);
    started_ = server_->StartServer();
    port_ = server_->bound_port();
    thread_ = std::thread([this] {
      while (!stop_) {
        loop_.RunOnce(5);
        if (sweep_.exchange(false)) server_->SweepIdleSessions(kIdleTimerId);
        connections_ = server_->ConnectionCount();
        rows_ = server_->RowCount();
      }
      server_.reset();
    });
  }
  ~ServerThread() {
    stop_ = true;
    thread_.join();
  }

  bool started() const { return started_; }
  uint16_t port() const { return port_; }
  void Sweep() { sweep_ = true; }
  size_t connections() const { return connections_; }
  int rows() const { return rows_; }

 private:
  EventLoop loop_;
  QuietHost host_;
  std::shared_ptr<EmulatedKey> key_;
  std::unique_ptr<KeyServices> services_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<SessionServer> server_;
  bool started_ = false;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> sweep_{false};
  std::atomic<size_t> connections_{0};
  std::atomic<int> rows_{0};
  std::thread thread_;
};

// A logged-in client asking for the serial number over and over, timing each.
class RealClient {
 public:
  RealClient(uint16_t port, int index) : client_(port) {
    client_.Send(BuildFrame(100, LoginFields("real" + std::to_string(index))));
    auto answer = client_.ReadFrame(milliseconds(5000));
    logged_in_ = answer && Result(*answer) == 0;
    thread_ = std::thread([this] { Run(); });
  }
  ~RealClient() {
    stop_ = true;
    thread_.join();
  }

  bool logged_in() const { return logged_in_; }
  int failures() const { return failures_; }
  uint64_t answered() const { return answered_; }
  // Round trips since the last call, in microseconds.
  std::vector<int64_t> TakeTimes() {
    std::lock_guard lock(mutex_);
    return std::exchange(times_, {});
  }

 private:
  void Run() {
    while (!stop_ && logged_in_) {
      const auto start = steady_clock::now();
      if (!client_.Send(BuildFrame(111)) || !client_.ReadFrame(milliseconds(5000))) {
        ++failures_;
        return;
      }
      const auto took = std::chrono::duration_cast<microseconds>(steady_clock::now() - start);
      {
        std::lock_guard lock(mutex_);
        times_.push_back(took.count());
      }
      ++answered_;
      std::this_thread::sleep_for(milliseconds(2));
    }
  }

  LoopbackClient client_;
  bool logged_in_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> failures_{0};
  std::atomic<uint64_t> answered_{0};
  std::mutex mutex_;
  std::vector<int64_t> times_;
  std::thread thread_;
};

// True once the peer has closed `fd` (end of stream or reset); never waits.
bool ClosedByPeer(int fd) {
  pollfd watch{fd, POLLIN, 0};
  if (poll(&watch, 1, 0) <= 0) return false;
  uint8_t chunk[512];
  const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Feeds each client its next bytes until the server has closed them all, or
// `give_up` passes; the time the last one took to be closed, or nothing.
std::optional<milliseconds> FeedUntilClosed(
    std::vector<LoopbackClient>& clients, milliseconds pause,
    const std::function<std::vector<uint8_t>(size_t client, size_t step)>& next_bytes) {
  const auto start = steady_clock::now();
  std::vector<bool> closed(clients.size(), false);
  size_t open = clients.size();
  for (size_t step = 0; open > 0; ++step) {
    if (steady_clock::now() - start > kWait) return std::nullopt;
    for (size_t i = 0; i < clients.size(); ++i) {
      if (closed[i]) continue;
      bool gone = ClosedByPeer(clients[i].fd());
      if (!gone) {
        const std::vector<uint8_t> bytes = next_bytes(i, step);
        gone = send(clients[i].fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
               errno != EAGAIN && errno != EWOULDBLOCK;
      }
      if (gone) {
        closed[i] = true;
        --open;
      }
    }
    std::this_thread::sleep_for(pause);
  }
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

std::string Percentiles(std::vector<int64_t> times) {
  if (times.empty()) return "no requests";
  std::sort(times.begin(), times.end());
  auto at = [&](double q) { return times[static_cast<size_t>(q * double(times.size() - 1))]; };
  return std::to_string(times.size()) + " requests, p50 " + std::to_string(at(0.5)) + " us, p99 " +
         std::to_string(at(0.99)) + " us";
}

std::vector<int64_t> TakeAll(std::vector<std::unique_ptr<RealClient>>& clients) {
  std::vector<int64_t> all;
  for (auto& client : clients) {
    const auto times = client->TakeTimes();
    all.insert(all.end(), times.begin(), times.end());
  }
  return all;
}

// Prints why the run failed; the program's exit status.
int Failed(const char* what) {
  std::fprintf(stderr, "hostile_connections_bench: %s\n", what);
  return 1;
}

int Run() {
  // Both ends of every connection live in this process.
  if (RaiseOpenFileLimit().now < 2 * (kSilent + kSlowloris + kGarbage) + 200) {
    return Failed("too few descriptors for both ends of the connections");
  }
  TempDir dir;
  AtomicClock clock;
  ServerThread server(clock, dir.File("vtserver.conf"));
  if (!server.started()) return Failed("the server did not start");

  std::vector<std::unique_ptr<RealClient>> real;
  for (int i = 0; i < kRealClients; ++i) {
    real.push_back(std::make_unique<RealClient>(server.port(), i));
    if (!real.back()->logged_in()) return Failed("a real client could not log in");
  }
  std::this_thread::sleep_for(milliseconds(500));
  const std::string quiet = Percentiles(TakeAll(real));

  std::vector<LoopbackClient> silent(kSilent);
  for (LoopbackClient& c : silent) {
    if (!c.Connect(server.port())) return Failed("a silent connection was refused");
  }
  if (!WaitFor([&] { return server.connections() == kRealClients + kSilent; }, kWait)) {
    return Failed("the silent connections were not all accepted");
  }

  // Slowloris: the head of a long frame, then a byte at a time; the rest
  // misses the 2 s deadline and what follows is no frame.
  const std::vector<uint8_t> long_frame = BuildFrame(103, std::vector<uint8_t>(250, 0x33));
  std::vector<LoopbackClient> slowloris(kSlowloris);
  for (LoopbackClient& c : slowloris) {
    if (!c.Connect(server.port())) return Failed("a slowloris connection was refused");
  }
  std::vector<LoopbackClient> garbage(kGarbage);
  for (LoopbackClient& c : garbage) {
    if (!c.Connect(server.port())) return Failed("a garbage connection was refused");
  }
  TakeAll(real);

  std::optional<milliseconds> slowloris_closed;
  std::thread slow([&] {
    slowloris_closed = FeedUntilClosed(slowloris, milliseconds(100), [&](size_t, size_t step) {
      if (step == 0) return std::vector<uint8_t>(long_frame.begin(), long_frame.begin() + 33);
      return std::vector<uint8_t>{long_frame[std::min<size_t>(32 + step, long_frame.size() - 1)]};
    });
  });
  std::mt19937 random(7);
  const auto garbage_closed = FeedUntilClosed(garbage, milliseconds(1), [&](size_t, size_t) {
    std::vector<uint8_t> bytes(512);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  });
  slow.join();
  if (!garbage_closed) return Failed("garbage connections still open");
  if (!slowloris_closed) return Failed("slowloris connections still open");
  const std::string under_attack = Percentiles(TakeAll(real));

  // The silent ones: nothing valid for more than 60 s. The real clients speak
  // between the two steps, so only the silent pass the limit.
  clock.now += 31;
  std::vector<uint64_t> before;
  for (auto& client : real) before.push_back(client->answered());
  const bool spoke = WaitFor(
      [&] {
        for (size_t i = 0; i < real.size(); ++i) {
          if (real[i]->answered() < before[i] + 2) return false;
        }
        return true;
      },
      kWait);
  if (!spoke) return Failed("the real clients stopped being served");
  clock.now += 31;
  const auto sweep_start = steady_clock::now();
  server.Sweep();
  if (!WaitFor([&] { return server.connections() == kRealClients; }, kWait)) {
    return Failed("the sweep left silent connections open");
  }
  size_t seen_closed = 0;
  for (LoopbackClient& c : silent)
    seen_closed += WaitFor([&] { return ClosedByPeer(c.fd()); }, milliseconds(2000)) ? 1 : 0;
  const auto sweep_took =
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - sweep_start);
  if (seen_closed != static_cast<size_t>(kSilent)) {
    return Failed("a silent client did not see its connection closed");
  }
  const std::string after = Percentiles(TakeAll(real));
  if (server.rows() != kRealClients) return Failed("a real client lost its session");
  for (auto& client : real) {
    if (client->failures() != 0) return Failed("a real client's request went unanswered");
  }
  std::printf(
      "real clients alone: %s\n"
      "%d garbage connections closed within %lld ms, %d slowloris within %lld ms; "
      "real clients meanwhile: %s\n"
      "%d silent connections closed by one sweep within %lld ms; real clients then: %s\n",
      quiet.c_str(), kGarbage, static_cast<long long>(garbage_closed->count()), kSlowloris,
      static_cast<long long>(slowloris_closed->count()), under_attack.c_str(), kSilent,
      static_cast<long long>(sweep_took.count()), after.c_str());
  return 0;
}

}  // namespace
}  // namespace vt::test

int main() { return vt::test::Run(); }
