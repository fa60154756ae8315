// Load over loopback: the real session server on a thread of its own (one
// loop, as in the daemon) serving both command families over the emulated key
// in process, and 1 or 8 client threads, each with its own connection and
// session, repeating one request or a mix. A request counts only when its
// answer arrived and was accepted, so a server that drops answers cannot look
// fast. Reported per run: items_per_second (requests per second, all clients
// together) and the round trip a client sees (mean, median and 99th
// percentile in microseconds, per client, averaged over the clients).
//
// The same server also listens on a TLS port (a certificate made at start):
// BM_Read240 runs READ(240) over the clear port and over TLS at 1 and 64
// connections, so the two lie side by side in one run, and BM_TlsHandshake
// counts connects with a full TLS 1.3 handshake per second. BM_Read240/library
// runs the same READ through the shared client library's C interface, beside
// BM_Read240/clear's raw protocol client: what the library adds.
#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "client/include/vtclient/vtclient.h"
#include "client/key_client.h"
#include "emulator/embedded_key_io.h"
#include "emulator/emulated_key.h"
#include "emulator/key_settings.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/settings_catalogue.h"
#include "platform/settings_store.h"
#include "platform/socket.h"
#include "server/key_services.h"
#include "server/server_host.h"
#include "server/session_server.h"
#include "tests/support/test_certificates.h"

namespace vt {
namespace {

using std::chrono::microseconds;
using std::chrono::steady_clock;

// Like the daemon without --verbose: no per-request event is built.
class QuietHost final : public ServerHost {
 public:
  bool WantsListUpdateEvents() const override { return false; }
};

// The server and everything it drives live on `thread_`, created there and
// destroyed there; other threads reach it only through its port and the stop
// descriptor, since nothing in it is thread-safe.
class LoadServer {
 public:
  LoadServer() {
    std::string dir_template = (std::filesystem::temp_directory_path() / "vtload.XXXXXX").string();
    if (mkdtemp(dir_template.data()) == nullptr) return;
    dir_ = dir_template;
    pki_ = std::make_unique<test::TestPki>(dir_.string());
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) return;
    std::promise<uint16_t> bound;
    std::future<uint16_t> port = bound.get_future();
    thread_ = std::thread([this, bound = std::move(bound)]() mutable { Serve(bound); });
    if (port.wait_for(std::chrono::seconds(10)) == std::future_status::ready) port_ = port.get();
  }

  ~LoadServer() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      if (write(stop_fd_, &one, sizeof one) != sizeof one) std::perror("stop the load server");
      thread_.join();
    }
    if (stop_fd_ >= 0) close(stop_fd_);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  LoadServer(const LoadServer&) = delete;
  LoadServer& operator=(const LoadServer&) = delete;

  uint16_t port() const { return port_; }  // 0: the server did not start
  uint16_t tls_port() const { return tls_port_; }
  const std::string& ca_file() const { return pki_->ca.cert_file; }

 private:
  void Serve(std::promise<uint16_t>& bound) {
    std::string error;
    std::shared_ptr<EmulatedKey> key = EmulatedKey::Create(KeySettings{}, &error);
    SettingsStore settings((dir_ / "vtserver.conf").string());
    if (!key || settings.Write("Port", 0) != 0 || !WriteTlsSettings(settings)) {
      bound.set_value(0);
      return;
    }
    KeyServices services(std::make_unique<EmbeddedKeyIo>(std::move(key)));
    EventLoop loop;
    QuietHost host;
    SystemClock clock;
    SessionServer server(loop, host, settings, clock);
    server.SetHandlers(services.command_set(), services.legacy());
    if (!server.StartServer() || !loop.Watch(stop_fd_, EPOLLIN, [&](uint32_t) {
          server.StopServer();
          loop.Quit();
        })) {
      bound.set_value(0);
      return;
    }
    tls_port_ = server.tls_bound_port();
    bound.set_value(server.bound_port());
    loop.Run();
  }

  // A free port for TLS: bound once to learn it, then given to the server.
  bool WriteTlsSettings(SettingsStore& settings) {
    uint16_t free_port = 0;
    {
      int error = 0;
      Socket probe = CreateTcpSocket(0, &error);
      if (!probe.valid() || ListenSocket(probe.fd(), 1) != 0) return false;
      free_port = LocalPort(probe.fd());
    }
    std::FILE* file = std::fopen(settings.path().c_str(), "a");
    if (file == nullptr) return false;
    const std::string lines =
        std::string(setting::kTlsPort.name) + "=" + std::to_string(free_port) + "\n" +
        std::string(setting::kTlsCertificate.name) + "=" + pki_->server.cert_file + "\n" +
        std::string(setting::kTlsPrivateKey.name) + "=" + pki_->server.key_file + "\n";
    std::fputs(lines.c_str(), file);
    std::fclose(file);
    return true;
  }

  std::filesystem::path dir_;
  std::unique_ptr<test::TestPki> pki_;
  int stop_fd_ = -1;
  uint16_t port_ = 0;
  uint16_t tls_port_ = 0;
  std::thread thread_;
};

LoadServer* g_server = nullptr;

struct LoadRequest {
  Reply (*ask)(KeyClient& client);
  int32_t answer_length;  // what a full answer's length field says
};

constexpr LoadRequest kRead = {[](KeyClient& c) { return c.Read(Family::kCommandSet, 0, 240); },
                               36 + 240};
// 224 bytes through the USB interface: 28 chunks of 8 for one request.
constexpr LoadRequest kLegacyRead = {[](KeyClient& c) { return c.Read(Family::kLegacy, 0, 224); },
                                     36 + 224};
constexpr LoadRequest kStatus = {[](KeyClient& c) { return c.Status(Family::kCommandSet); }, 36};

constexpr LoadRequest kReadOnly[] = {kRead};
constexpr LoadRequest kLegacyReadOnly[] = {kLegacyRead};
constexpr LoadRequest kStatusOnly[] = {kStatus};
constexpr LoadRequest kMix[] = {kRead, kLegacyRead, kStatus};

enum class Transport { kClear, kTls };

ClientTlsOptions TlsOptions() {
  ClientTlsOptions tls;
  tls.enabled = true;
  tls.ca_file = g_server->ca_file();
  tls.server_name = "vtserver.test";
  return tls;
}

bool LogIn(KeyClient& client, int thread_index, Transport transport = Transport::kClear) {
  std::string error;
  if (g_server == nullptr || g_server->port() == 0) return false;
  const bool connected =
      transport == Transport::kTls
          ? g_server->tls_port() != 0 &&
                client.Connect("127.0.0.1", g_server->tls_port(), &error, TlsOptions())
          : client.Connect("127.0.0.1", g_server->port(), &error);
  if (!connected) return false;
  // One name per client: a second LOGIN under the same name from the same
  // address would replace the first client's session.
  const std::string name = "load-" + std::to_string(thread_index);
  const std::string_view id = kDemoIdentifier;
  Reply reply = client.Login(Family::kCommandSet, name,
                             std::span(reinterpret_cast<const uint8_t*>(id.data()), id.size()),
                             kDemoAccessCode);
  return reply.outcome == Outcome::kAccepted;
}

double Percentile(std::vector<double>& sorted_later, double fraction) {
  if (sorted_later.empty()) return 0;
  auto at = sorted_later.begin() +
            static_cast<std::ptrdiff_t>(fraction * static_cast<double>(sorted_later.size() - 1));
  std::nth_element(sorted_later.begin(), at, sorted_later.end());
  return *at;
}

// Requests per second and the round trip's mean, median and 99th percentile.
void ReportLatencies(benchmark::State& state, std::vector<double>& latencies_us);

void BM_Load(benchmark::State& state, std::span<const LoadRequest> requests, Transport transport) {
  KeyClient client;
  const bool ready = LogIn(client, state.thread_index(), transport);
  if (!ready) state.SkipWithError("cannot connect and log in to the load server");

  std::vector<double> latencies_us;
  latencies_us.reserve(ready ? static_cast<size_t>(state.max_iterations) : 0);
  size_t next = 0;
  bool failed = !ready;
  // Every thread runs the loop to its end, even after a failure: leaving it
  // early would keep the other client threads waiting at its closing barrier.
  for (auto _ : state) {
    if (failed) continue;
    const LoadRequest& request = requests[next];
    next = next + 1 == requests.size() ? 0 : next + 1;
    const steady_clock::time_point begin = steady_clock::now();
    Reply reply = request.ask(client);
    const steady_clock::duration took = steady_clock::now() - begin;
    if (reply.outcome != Outcome::kAccepted || reply.length() != request.answer_length) {
      state.SkipWithError(reply.answered() ? "request refused" : ReplyStatusText(reply.status));
      failed = true;
      continue;
    }
    latencies_us.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  if (ready && client.connected()) client.Logout(Family::kCommandSet);
  if (failed) return;
  ReportLatencies(state, latencies_us);
}

// The same READ(240) through libvtclient, on a session of its own per thread.
void BM_LibraryRead(benchmark::State& state) {
  vtc_config* config = vtc_config_new();
  const std::string server = "127.0.0.1:" + std::to_string(g_server->port());
  vtc_config_add_server(config, server.c_str());
  vtc_session* session = nullptr;
  bool ready = vtc_open(config, &session) == VTC_OK;
  vtc_config_free(config);
  const std::string name = "lib-" + std::to_string(state.thread_index());
  const std::string_view id = kDemoIdentifier;
  vtc_reply reply;
  ready = ready && vtc_login(session, VTC_COMMAND_SET, name.c_str(),
                             reinterpret_cast<const uint8_t*>(id.data()), id.size(),
                             kDemoAccessCode, &reply) == VTC_OK;
  if (!ready) state.SkipWithError("cannot connect and log in through the library");
  std::vector<double> latencies_us;
  latencies_us.reserve(ready ? static_cast<size_t>(state.max_iterations) : 0);
  bool failed = !ready;
  for (auto _ : state) {
    if (failed) continue;
    const steady_clock::time_point begin = steady_clock::now();
    const int error = vtc_read(session, VTC_COMMAND_SET, 0, 240, &reply);
    const steady_clock::duration took = steady_clock::now() - begin;
    if (error != VTC_OK || reply.length != 36 + 240) {
      state.SkipWithError(vtc_strerror(error));
      failed = true;
      continue;
    }
    latencies_us.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  if (ready) vtc_logout(session, VTC_COMMAND_SET, &reply);
  vtc_close(session);
  if (!failed) ReportLatencies(state, latencies_us);
}

void ReportLatencies(benchmark::State& state, std::vector<double>& latencies_us) {
  double total_us = 0;
  for (double us : latencies_us) total_us += us;
  state.SetItemsProcessed(state.iterations());
  state.counters["lat_mean_us"] = benchmark::Counter(
      latencies_us.empty() ? 0 : total_us / static_cast<double>(latencies_us.size()),
      benchmark::Counter::kAvgThreads);
  state.counters["lat_p50_us"] =
      benchmark::Counter(Percentile(latencies_us, 0.50), benchmark::Counter::kAvgThreads);
  state.counters["lat_p99_us"] =
      benchmark::Counter(Percentile(latencies_us, 0.99), benchmark::Counter::kAvgThreads);
}

void RegisterLoad(const char* name, std::span<const LoadRequest> requests) {
  benchmark::RegisterBenchmark(name, BM_Load, requests, Transport::kClear)
      ->Threads(1)
      ->Threads(8)
      // The clients wait on the network; their CPU time says nothing.
      ->UseRealTime();
}

// Connect, TLS 1.3 handshake (the server's certificate verified), close.
void BM_TlsHandshake(benchmark::State& state) {
  for (auto _ : state) {
    KeyClient client;
    std::string error;
    if (g_server == nullptr ||
        !client.Connect("127.0.0.1", g_server->tls_port(), &error, TlsOptions())) {
      state.SkipWithError(("TLS connect failed: " + error).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void RegisterTransports() {
  for (auto [name, transport] : {std::pair{"BM_Read240/clear", Transport::kClear},
                                 std::pair{"BM_Read240/tls", Transport::kTls}}) {
    benchmark::RegisterBenchmark(name, BM_Load, std::span<const LoadRequest>(kReadOnly), transport)
        ->Threads(1)
        ->Threads(64)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_Read240/library", BM_LibraryRead)
      ->Threads(1)
      ->Threads(64)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_TlsHandshake", BM_TlsHandshake)
      ->Threads(1)
      ->Threads(4)
      ->UseRealTime();
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
  // The client library sends without SIGPIPE; this covers anything else.
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  vt::RegisterLoad("BM_Load/READ", vt::kReadOnly);
  vt::RegisterLoad("BM_Load/LegacyREAD", vt::kLegacyReadOnly);
  vt::RegisterLoad("BM_Load/STATUS", vt::kStatusOnly);
  vt::RegisterLoad("BM_Load/Mix", vt::kMix);
  vt::RegisterTransports();

  vt::LoadServer server;
  if (server.port() == 0) {
    std::fprintf(stderr, "server_load_bench: the load server did not start\n");
    return 1;
  }
  vt::g_server = &server;
  benchmark::RunSpecifiedBenchmarks();
  vt::g_server = nullptr;
  benchmark::Shutdown();
  return 0;
}
