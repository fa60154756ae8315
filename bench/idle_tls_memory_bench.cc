// What an idle session costs the server in memory, over TLS and in the
// clear: 4,000 clients connect, log in (one request answered) and then say
// nothing, and the server's resident memory is read before and after. The
// server runs in a child process of its own, with its descriptor limit
// raised as vtserverd raises it; the clients are in this process.
//
// Three servers in one run: the clear port; the TLS port; the TLS port
// with client certificates (each session also keeps its client's
// certificate, to check it again at a reload).
//
//   idle_tls_memory_bench [SESSIONS]     # 4000 by default; goal: TLS <= 8 kB each
#include <openssl/ssl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/open_file_limit.h"
#include "platform/settings_store.h"
#include "server/command_session.h"
#include "server/frame_handler.h"
#include "server/server_host.h"
#include "server/session_server.h"
#include "server/tls_context.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wire_frames.h"

namespace vt::test {
namespace {

enum class Transport { kClear, kTls, kTlsClientCertificate };
constexpr const char* kTransportNames[] = {"clear", "TLS", "TLS, client certificates"};
constexpr int kGoalBytesPerTlsSession = 8 * 1024;

class QuietHost final : public ServerHost {
  bool WantsListUpdateEvents() const override { return false; }
};

// Opens a session on a connection's first frame, as LOGIN does, and answers.
class OpeningHandler final : public FrameHandler {
 public:
  void Handle(CommandSession& session) override {
    if (session.RenewSession() == nullptr) {
      session.OpenSession("client" + std::to_string(++logins_), AccessKey{});
    }
    FrameBuffer& frame = session.frame();
    StoreLe32(frame.data() + kLengthOffset, kMinFrameLength);
    StoreLe32(frame.data() + kCodeOffset, 0);
    session.Send();
  }

 private:
  int logins_ = 0;
};

long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The child: a server on loopback that tells its port over `control` and
// runs until it is ended, or its parent is.
[[noreturn]] void RunServer(Transport transport, const std::string& folder, const TestPki& pki,
                            int control) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  RaiseOpenFileLimit();
  const std::string settings_path = folder + "/vtserver.conf";
  std::ofstream(settings_path) << "Port=0\nListenAddress=127.0.0.1\n"
                               << "TlsPort=" << (transport == Transport::kClear ? 0 : FreePort())
                               << "\nTlsCertificate=" << pki.server.cert_file
                               << "\nTlsPrivateKey=" << pki.server.key_file << "\n";
  if (transport == Transport::kTlsClientCertificate) {
    std::ofstream(settings_path, std::ios::app) << "TlsClientCa=" << pki.ca.cert_file << "\n";
  }
  SettingsStore settings(settings_path);
  EventLoop loop;
  QuietHost host;
  SystemClock clock;
  OpeningHandler handler;
  SessionServer server(loop, host, settings, clock);
  server.SetHandlers(&handler, &handler);
  if (!server.StartServer() || (transport != Transport::kClear && !server.tls_listening())) {
    std::fprintf(stderr, "server did not start: %s\n", server.tls_error().c_str());
    std::_Exit(1);
  }
  const uint16_t port =
      transport == Transport::kClear ? server.bound_port() : server.tls_bound_port();
  if (write(control, &port, sizeof port) != sizeof port) std::_Exit(1);
  for (;;) loop.RunOnce(1000);
}

struct Client {
  LoopbackClient socket;
  SSL* ssl = nullptr;
};

// Connects and has one request answered: the server holds a session then.
bool LogIn(Client& client, uint16_t port, SSL_CTX* tls) {
  client.socket.Connect(port);
  if (!client.socket.connected()) return false;
  const std::vector<uint8_t> frame = BuildFrame(100);
  uint8_t answer[64];
  if (tls == nullptr) {
    return client.socket.Send(frame) && recv(client.socket.fd(), answer, sizeof answer, 0) > 0;
  }
  client.ssl = SSL_new(tls);
  SSL_set_fd(client.ssl, client.socket.fd());
  return SSL_connect(client.ssl) == 1 &&
         SSL_write(client.ssl, frame.data(), static_cast<int>(frame.size())) > 0 &&
         SSL_read(client.ssl, answer, sizeof answer) > 0;
}

struct Figures {
  long baseline_kib = 0;
  long loaded_kib = 0;
  int sessions = 0;
};

// A server in a child of its own, forked before any client exists here, so
// that none of this process's memory is counted as the server's.
struct ServerChild {
  pid_t pid = 0;
  int control = -1;
  uint16_t port = 0;
};

ServerChild StartServerChild(Transport transport, const TestPki& pki, const std::string& folder) {
  int control[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, control) != 0) std::exit(1);
  ServerChild child;
  child.pid = fork();
  if (child.pid == 0) {
    close(control[0]);
    RunServer(transport, folder, pki, control[1]);
  }
  close(control[1]);
  child.control = control[0];
  if (read(child.control, &child.port, sizeof child.port) != sizeof child.port) std::exit(1);
  return child;
}

Figures Measure(const ServerChild& server, Transport transport, const TestPki& pki, int count) {
  SSL_CTX* tls = nullptr;
  if (transport != Transport::kClear) {
    tls = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(tls, pki.ca.cert_file.c_str(), nullptr);
    SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, nullptr);
  }
  if (transport == Transport::kTlsClientCertificate) {
    SSL_CTX_use_certificate_file(tls, pki.client.cert_file.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(tls, pki.client.key_file.c_str(), SSL_FILETYPE_PEM);
  }
  std::vector<Client> clients(static_cast<size_t>(count) + 1);
  Figures figures;
  // One session first, so that what the first one sets up once (libssl's
  // tables, the loop's) is in the baseline.
  LogIn(clients[0], server.port, tls);
  figures.baseline_kib = ResidentKib(server.pid);
  for (size_t i = 1; i < clients.size(); ++i) {
    figures.sessions += LogIn(clients[i], server.port, tls) ? 1 : 0;
  }
  figures.loaded_kib = ResidentKib(server.pid);
  for (Client& client : clients) SSL_free(client.ssl);
  SSL_CTX_free(tls);
  kill(server.pid, SIGTERM);  // the other children hold a copy of its control socket
  waitpid(server.pid, nullptr, 0);
  return figures;
}

}  // namespace
}  // namespace vt::test

int main(int argc, char** argv) {
  using namespace vt::test;
  const int count = argc > 1 ? std::atoi(argv[1]) : 4000;
  const vt::OpenFileLimit limit = vt::RaiseOpenFileLimit();
  std::printf("%s; %d idle sessions each\n", vt::OpenFileLimitText(limit).c_str(), count);
  TempDir folder;
  const TestPki pki(folder.path());
  constexpr Transport kTransports[] = {Transport::kClear, Transport::kTls,
                                       Transport::kTlsClientCertificate};
  std::vector<ServerChild> servers;
  for (Transport transport : kTransports) {
    const std::string own = folder.path() + "/" + std::to_string(servers.size());
    mkdir(own.c_str(), 0700);
    servers.push_back(StartServerChild(transport, pki, own));
  }
  bool goal_met = true;
  for (Transport transport : kTransports) {
    const Figures figures = Measure(servers[static_cast<size_t>(transport)], transport, pki, count);
    const double per_session =
        figures.sessions > 0 ? static_cast<double>(figures.loaded_kib - figures.baseline_kib) *
                                   1024 / figures.sessions
                             : 0;
    std::printf("%-34s %5d sessions: RSS %7ld kB -> %7ld kB, %6.0f bytes per session\n",
                kTransportNames[static_cast<int>(transport)], figures.sessions,
                figures.baseline_kib, figures.loaded_kib, per_session);
    if (figures.sessions != count) goal_met = false;
    if (transport != Transport::kClear && per_session > kGoalBytesPerTlsSession) {
      goal_met = false;
    }
  }
  std::printf("goal (TLS: <= %d bytes per idle session): %s\n", kGoalBytesPerTlsSession,
              goal_met ? "met" : "NOT met");
  return goal_met ? 0 : 1;
}
