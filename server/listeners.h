// The server's listening sockets: the clear port and the TLS port, each on
// every listen address, with their retry, their pause while descriptors run
// out, and what a reload changes of them. Reads ListenAddress and the Tls*
// settings at each start and reload.
//
// A start whose listening fails leaves a listener that does not listen: the
// server then counts as running, so a restart (or the retry, when set) tries
// again. A reload listens anew only for a changed port or listen address;
// TLS files that do not load (or a new TlsPort that cannot be listened on)
// leave the TLS port as it was, and say why. A TlsPort on the clear port
// (at every listen address) is never opened: the clear port comes first. The port itself is the
// view's (set_port, read by the server at each start and reload).
//
// Ownership: owns the sockets, the TLS context and its timers; borrows the
// loop, the settings and the events, which outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/ip_address.h"
#include "platform/settings_catalogue.h"
#include "platform/settings_store.h"
#include "server/server_host.h"

namespace vt {

class ListeningSocket;
class TlsContext;

// What the listeners tell the server, on the loop.
class ListenerEvents {
 public:
  virtual ~ListenerEvents() = default;
  // A connection waits on `listen_fd`, one of `listener`'s sockets.
  virtual void OnAcceptable(const ListeningSocket& listener, int listen_fd, bool tls) = 0;
  // The clear port listens (after a start, a retry or a reload).
  virtual void OnListening() = 0;
  // The clear port is about to be listened on anew, on `port`.
  virtual void OnListenAnew(uint32_t port) = 0;
  virtual void Notice(ServerEvent event) const = 0;
};

class Listeners {
 public:
  Listeners(EventLoop& loop, const SettingsStore& settings, ListenerEvents& events);
  ~Listeners();
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Listens on port() at the listen addresses read now, and on the TLS port
  // when set; false when the clear port does not listen (it is tried again
  // when a retry interval is set). The host's address and name go into the
  // notices.
  bool Start(const std::string& host_address, const std::string& host_name);
  // Closes both ports; open connections are not theirs.
  void Stop();
  // The listeners' part of a reload, for its answer: the TLS port's and then
  // the clear port's ("; port 4954 unchanged", "; listening anew on ...").
  std::string Reload();
  // Out of descriptors: accepting rests a moment on every socket.
  void PauseAccepting();

  bool running() const;    // has a clear listener object
  bool listening() const;  // and it listens
  uint32_t port() const { return port_; }
  void set_port(uint32_t port) { port_ = port; }
  uint16_t bound_port() const;
  const std::string& listen_error() const { return listen_error_; }
  // "127.0.0.1 and [::1] only" and the like: what the clear port is bound to.
  std::string BoundText() const;
  void set_listen_retry(std::chrono::milliseconds interval) { listen_retry_ = interval; }
  void set_default_listen_addresses(std::vector<IpAddress> addresses) {
    default_listen_addresses_ = std::move(addresses);
  }
  const std::vector<IpAddress>& listen_addresses() const { return listen_addresses_; }

  // --- TLS port (listeners_tls.cc) -------------------------------------------
  bool tls_listening() const;
  uint16_t tls_bound_port() const;
  const std::string& tls_error() const { return tls_error_; }
  bool tls_only() const { return tls_only_; }
  bool tls_requires_client_certificate() const;
  // What new handshakes are made from; null while the TLS port is closed.
  TlsContext* tls_context() const { return tls_context_.get(); }

 private:
  // Binds and listens on the port at each listen address; 0 or an errno
  // value, with listen_error_ saying why.
  int Listen();
  // Listens anew on port_ at listen_addresses_; connections stay open.
  void Relisten();
  // Watches each of the listener's sockets for connections; false (none
  // watched) when the loop refuses one.
  bool Watch(ListeningSocket& listener, bool tls);
  // Stops watching a listener that listens; nothing for null.
  void Unwatch(const ListeningSocket* listener);
  // Why listening failed, naming the address when more than the default is set.
  std::string ListenErrorText(int error, const std::string& failed) const;
  void Listened();
  // Says why the port cannot be listened on (listen_error_) and when it is tried again.
  void NoticeListenFailed() const;
  void ScheduleRetry();
  void CancelTimers();
  // --- TLS (listeners_tls.cc) ---
  void StartTls();
  void StopTls();
  // The TLS part of Reload: what changed, for its answer ("; ..."; empty:
  // nothing). Changed listen addresses open the TLS port anew.
  std::string ReloadTls(bool addresses_changed);
  // Listens on `port` at each listen address and watches for its
  // connections; nothing, with *error, if it cannot.
  std::unique_ptr<ListeningSocket> OpenTlsListener(uint32_t port, std::string* error);

  EventLoop& loop_;
  const SettingsStore& settings_;
  ListenerEvents& events_;
  uint32_t port_ = setting::kPort.default_number;
  uint32_t listened_port_ = 0;  // the port the clear listener was made for
  std::string host_address_;
  std::string host_name_;
  std::string listen_error_;
  std::chrono::milliseconds listen_retry_{0};
  std::vector<IpAddress> default_listen_addresses_{IpAddress::FromIpv4(0)};
  std::vector<IpAddress> listen_addresses_;
  EventLoop::TimerId retry_timer_ = 0;
  EventLoop::TimerId pause_timer_ = 0;
  std::unique_ptr<ListeningSocket> listener_;
  std::unique_ptr<ListeningSocket> tls_listener_;
  std::unique_ptr<TlsContext> tls_context_;
  std::string tls_error_;
  uint32_t tls_port_ = 0;  // the TlsPort value tls_listener_ was opened for
  bool tls_only_ = false;
};

}  // namespace vt
