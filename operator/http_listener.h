// The operator's read-only view over HTTP: /metrics (Prometheus text),
// /api/status and /api/sessions (the control channel's JSON) and / (the
// status page). libmicrohttpd speaks HTTP (and TLS, with GnuTLS); this class
// owns the socket, one thread that runs it, and the limits.
//
// The thread never touches the server. The loop publishes a snapshot (the
// three texts, made on the loop) with Publish(); requests are answered from
// the latest one at once, with its age, and never wait for the loop. The
// loop asks Wanted() before making one, so nothing is made while nobody asks.
//
// Limits, for a port that may be reachable by more than its operator: at
// most max_connections connections and per_address from any one address
// (more are closed as soon as they are accepted), so that one address
// cannot take them all; a request's head must arrive within head_deadline
// of the connection's start (or of the previous answer) and its answer be
// taken within request_deadline; a head and URL are bounded (431, 414); any
// method but GET and HEAD is answered 405. Nothing but the four paths is
// served (404): no files.
//
// With HttpSecurity's certificate and key it speaks HTTPS only; with users
// every request needs Basic credentials (see http_auth.h): 401 without
// valid ones, 429 after too many failures from the address.
//
// Ownership: owns the listening socket, the thread and every HTTP
// connection; Close() (or the destructor) stops the thread and closes them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "operator/http_auth.h"

struct MHD_Daemon;

namespace vt {

struct HttpSnapshot {
  std::string metrics;   // text exposition format
  std::string status;    // JSON
  std::string sessions;  // JSON
  std::chrono::steady_clock::time_point made = std::chrono::steady_clock::now();
};

struct HttpLimits {
  unsigned max_connections = 256;
  unsigned per_address = 8;
  // Memory for one connection's request head; a bigger head is refused.
  size_t connection_memory = 32 * 1024;
  std::chrono::milliseconds head_deadline{3000};
  std::chrono::milliseconds request_deadline{10000};
};

// TLS and who may ask; empty texts and no users: plain HTTP, open to all.
struct HttpSecurity {
  std::string certificate_pem;  // the chain, leaf first
  std::string private_key_pem;
  std::optional<HttpUsers> users;
  bool tls() const { return !certificate_pem.empty(); }
};

class HttpListener {
 public:
  // How long a request keeps the snapshots coming.
  static constexpr std::chrono::seconds kWantedFor{10};

  explicit HttpListener(HttpLimits limits = {});
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Listens at `address` (see http_address.h) and starts serving. False with
  // *why set when the text is wrong, the address cannot be bound or the
  // certificate and key are not usable.
  bool Open(const std::string& address, std::string* why, HttpSecurity security = {});
  // New certificate, key and users for the connections accepted from now
  // on; the open ones are closed (a scraper connects again). The listening
  // socket stays. False with *why set (and nothing changed) when unusable.
  bool Secure(HttpSecurity security, std::string* why);
  void Close();
  bool is_open() const { return listen_fd_ >= 0; }
  bool tls() const { return tls_; }
  bool authenticated() const { return authenticated_; }
  const std::string& address() const { return address_; }
  // The port bound (differs from the one asked for when that was 0).
  uint16_t bound_port() const { return bound_port_; }

  // Any thread; requests that arrive later see it.
  void Publish(std::shared_ptr<const HttpSnapshot> snapshot);
  // Someone asked within kWantedFor (any thread).
  bool Wanted(std::chrono::steady_clock::time_point now) const;

 private:
  struct Connections;
  struct Daemon;
  friend struct HttpCallbacks;
  void Run();
  // Takes every waiting connection: handed to the library, or closed when
  // the limits are reached.
  void Accept();
  void CutOverdue();
  std::unique_ptr<Daemon> StartDaemon(HttpSecurity security, std::string* why);
  std::shared_ptr<const HttpSnapshot> Latest();

  HttpLimits limits_;
  std::string address_;
  uint16_t bound_port_ = 0;
  bool tls_ = false;
  bool authenticated_ = false;
  // The running library instance, used by the thread; a new one waits in
  // pending_ until the thread takes it.
  std::unique_ptr<Daemon> daemon_;
  std::mutex pending_mutex_;
  std::unique_ptr<Daemon> pending_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> last_asked_{INT64_MIN / 2};
  std::unique_ptr<Connections> connections_;
  std::thread thread_;
  std::mutex snapshot_mutex_;
  std::shared_ptr<const HttpSnapshot> snapshot_;
};

}  // namespace vt
