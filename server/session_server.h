// The session server: listens on the configured port, accepts clients, turns
// each arrival of data into one frame read, hands valid frames to the command
// family chosen by the unsigned command code, keeps the session table and
// closes sessions (client closed, invalid frame, idle sweep, stop).
//
// Ownership: the server owns every accepted connection, with a row or not.
// A session record refers to its connection; closing a session (or a
// rowless connection) unregisters and closes the descriptor at once and frees
// the connection object only after the current event has been handled, so a
// handler may close its own session and return safely.
//
// Not owned, and to outlive the server: the loop, the host, the settings, the
// clock (the loop's own timer clock may be the same object: see platform/
// clock.h), the two command families and the key hand-off. Handlers see no
// connection: every valid request takes one route (request_route.h): its
// handler runs against a recording session, on the key thread when it needs
// the key (with a key hand-off, SetKeyHandOff) or inline on the loop, and its
// steps are applied here on the loop. The connection is not read while its
// request is with the key, so its answers keep their order; closing it drops
// the request.
//
// Connections without a row are held to the rules in rowless_connections.h:
// closed when silent past the idle limit, after three invalid frames in a
// row, or to make room under the cap (settings value
// "MaxConnectionsWithoutSession", by default a quarter of the descriptor
// limit). Sessions are never closed to make room.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "guard/access_guard.h"
#include "platform/clock.h"
#include "platform/duration_histogram.h"
#include "platform/event_loop.h"
#include "platform/ip_address.h"
#include "platform/settings_catalogue.h"
#include "platform/settings_store.h"
#include "protocol/frame_layout.h"
#include "protocol/frame_random.h"
#include "server/accept_policy.h"
#include "server/command_session.h"
#include "server/frame_handler.h"
#include "server/idle_sweep.h"
#include "server/listeners.h"
#include "server/request_route.h"
#include "server/rowless_connections.h"
#include "server/server_counters.h"
#include "server/server_host.h"
#include "server/session_end.h"
#include "server/session_rows.h"
#include "server/session_table.h"
#include "server/tls_crl_watch.h"

namespace vt {

inline constexpr int kIdleTimerId = 1;
inline constexpr std::chrono::milliseconds kIdleTimerInterval{60000};
inline constexpr std::chrono::milliseconds kFrameRestDeadline{2000};
// A TLS handshake not finished by then is closed (the connection counts as
// one without a session meanwhile).
inline constexpr std::chrono::milliseconds kTlsHandshakeDeadline{10000};

class ClientConnection;
class ListeningSocket;
class TlsContext;

class SessionServer final : private GuardNotices,
                            private RouteServer,
                            private ListenerEvents,
                            private SweepHost,
                            private AcceptHost {
 public:
  SessionServer(EventLoop& loop, ServerHost& host, SettingsStore& settings, const Clock& clock);
  ~SessionServer() override;
  SessionServer(const SessionServer&) = delete;
  SessionServer& operator=(const SessionServer&) = delete;

  // Frames with a command code below 100 (unsigned) go to `legacy`, the rest
  // to `command_set`. A family not set drops its frames without an answer.
  void SetHandlers(FrameHandler* command_set, FrameHandler* legacy) {
    route_.SetHandlers(command_set, legacy);
  }
  // Requests go through the hand-off's families, on its key thread (above);
  // replaces SetHandlers.
  void SetKeyHandOff(KeyAccess* key) { route_.SetKeyAccess(key); }

  // --- Run state ---------------------------------------------------------
  // Reads "Port", shows address, port and host name, listens, starts the idle
  // timer. False when already running or when creating or listening failed
  // (the server then counts as running without listening).
  bool StartServer();
  // Closes the listening socket, stops the idle timer, closes every session.
  bool StopServer();
  // Reads the settings again and applies them while running, every open
  // session kept: the login guard's values and AllowFrom (a connection from
  // an address AllowFrom no longer admits is closed), the cap on connections
  // without a session, the TLS files and port (see the TLS part below). Only
  // a changed port or ListenAddress listens anew. Says what changed, for the
  // log and the control answer.
  std::string Reload();
  bool running() const { return listeners_.running(); }      // has a listening socket object
  bool listening() const { return listeners_.listening(); }  // and it listens
  // The port the view holds: read at each start, changed by the port dialog.
  uint32_t port() const { return listeners_.port(); }
  void set_port(uint32_t port) { listeners_.set_port(port); }
  // The TCP port actually bound (differs from port() when "Port" is 0); 0 if none.
  uint16_t bound_port() const { return listeners_.bound_port(); }
  // The texts of the last start: address, host name, and why it does not
  // listen (empty while it listens).
  const std::string& host_address() const { return host_address_; }
  const std::string& host_name() const { return host_name_; }
  const std::string& listen_error() const { return listeners_.listen_error(); }
  // What the status bar's panes 1..4 show now (address, port, host name,
  // device status value) and the document's title, as last told to the host.
  const std::string& pane_text(int pane) const { return pane_texts_.at(static_cast<size_t>(pane)); }
  const std::string& document_title() const { return document_title_; }
  // When set, a start whose listening fails tries again at this interval
  // until it listens or the server stops (vtserverd); unset, it waits for the
  // next restart (the desktop program, as its window always did).
  void set_listen_retry(std::chrono::milliseconds interval) {
    listeners_.set_listen_retry(interval);
  }
  // The addresses listened on when the settings give no ListenAddress;
  // every IPv4 address unless set. A demonstration key's server listens on
  // loopback only.
  void set_default_listen_addresses(std::vector<IpAddress> addresses) {
    listeners_.set_default_listen_addresses(std::move(addresses));
  }
  // The addresses read at the last start or reload (bound or not).
  const std::vector<IpAddress>& listen_addresses() const { return listeners_.listen_addresses(); }

  // --- TLS port (session_server_tls.cc) -------------------------------------
  // Read at each start from the Tls* settings (the Tls* rows of the settings catalogue): the port
  // is opened beside the clear one when TlsPort is set and the files load.
  // A reload reads the files again: new handshakes get what they hold, open
  // TLS sessions stay as they are; files that do not load (or a new TlsPort
  // that cannot be listened on) leave the TLS port as it was, and say why.
  bool tls_listening() const { return listeners_.tls_listening(); }
  uint16_t tls_bound_port() const { return listeners_.tls_bound_port(); }
  // Why the TLS port is not open although TlsPort is set; empty otherwise.
  const std::string& tls_error() const { return listeners_.tls_error(); }
  bool tls_only() const { return listeners_.tls_only(); }
  bool tls_requires_client_certificate() const {
    return listeners_.tls_requires_client_certificate();
  }
  // What new handshakes are made from; null while the TLS port is closed.
  const TlsContext* tls_context() const { return listeners_.tls_context(); }
  // TlsClientCrl's earliest next update (Unix time), while the TLS port has
  // one; past it (tls_crl_past) every client certificate is refused.
  std::optional<int64_t> tls_crl_next_update() const;
  bool tls_crl_past() const { return tls_crl_watch_.past(Now()); }

  // --- For the operator ---------------------------------------------------
  const ServerCounters& counters() const { return counters_; }
  // From a valid frame's dispatch until its family has handled it.
  const DurationHistogram& request_durations(RequestFamily family) const {
    return route_.durations(family);
  }
  int64_t Now() const { return clock_.NowSeconds(); }
  // The row of the session with this id, or -1.
  int FindSessionRowById(uint64_t id) const { return rows_.FindById(id); }
  // Closes the session with this id as the idle sweep closes one; false if none.
  bool DisconnectSession(uint64_t id);
  // Stands between LOGIN and VERIFY and the key; its figures are for the host.
  const AccessGuard& access_guard() const { return access_guard_; }

  // --- Session table (rows are the session list's rows) ----------------------
  const SessionTable& table() const { return rows_.table(); }
  // The rows' own steps; requests take them through their route.
  SessionRows& rows() { return rows_; }
  int RowCount() const { return rows_.Count(); }
  int FindSessionRow(const ClientConnection* client) const { return rows_.Find(client); }
  SessionRecord* RecordAt(int row) const { return rows_.Record(row); }
  // Closes the row's connection and removes the row.
  void CloseSessionAt(int row, CloseReason reason) override;

  // Where each valid request goes (for tools that hand it requests themselves).
  RequestRoute& route() { return route_; }
  // The frame buffer requests are read into and answered from.
  FrameBuffer& frame_buffer() { return frame_; }

  // --- Events (called by the loop; public so tests can drive them) --------
  // The idle timer: closes every session idle for more than 60 seconds at
  // this moment, from the top of the list, then the connections without a
  // row silent as long; as many as one turn allows now, the rest in the
  // next turns of the loop (idle_sweep.h).
  void SweepIdleSessions(int timer_id);
  // Closes per turn of the sweep; 0 goes back to kSweepClosesPerTurn.
  void set_sweep_closes_per_turn(int closes) { sweep_.set_closes_per_turn(closes); }
  // How long one turn of the sweep may go on closing; tests that count the
  // closes per turn make it long, so that the count alone decides.
  void set_sweep_turn_time(std::chrono::milliseconds time) { sweep_.set_turn_time(time); }
  bool sweeping() const { return sweep_.sweeping(); }

  // Connections accepted and not yet closed, with a row or not.
  size_t ConnectionCount() const;

  // The cap on connections without a row in force (from the last start, or
  // as set); set_rowless_cap(0) goes back to reading it at each start.
  size_t rowless_cap() const { return accept_.cap(); }
  void set_rowless_cap(size_t cap) { accept_.set_cap(cap); }
  // The same from one source (read from the settings at each start and
  // reload; with the overall cap set by hand, only the setting limits a source).
  size_t rowless_per_source_cap() const { return accept_.per_source_cap(); }

 private:
  // Connections closed while an event is handled are freed when the
  // outermost event ends, so nothing on the stack is left dangling.
  class EventScope {
   public:
    explicit EventScope(SessionServer& server) : server_(server) { ++server_.event_depth_; }
    ~EventScope();
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

   private:
    SessionServer& server_;
  };

  // The guard's notices become the host's events.
  void OnGuardNotice(GuardNotice notice) override;
  // The listeners' events. Accepts what waits on `listen_fd`.
  void OnAcceptable(const ListeningSocket& listener, int listen_fd, bool tls) override;
  void OnListening() override;
  void OnListenAnew(uint32_t port) override;
  void OnReadable(ClientConnection& client, uint32_t events);
  // --- TLS connections (session_server_tls.cc) ---
  // TlsOnly: the clear port turns away all but GuardExempt networks.
  bool ClearPortRefuses(const IpAddress& address) const override;
  // Says how TlsClientCrl's list stands, now and every few minutes while set.
  void WatchTlsCrl();
  // After a reload: closes the TLS connections whose client certificate the
  // files read again refuse (revoked, no longer allowed), as AllowFrom closes
  // an address it no longer admits; what it did, for the reload's answer.
  std::string CloseRefusedTlsClients();
  void BeginHandshake(ClientConnection& client);
  void ContinueHandshake(ClientConnection& client);
  void OnHandshakeFailed(ClientConnection& client, const std::string& reason);
  // Reading again after a rest: what the descriptor shows and what TLS holds.
  void ResumeReading(ClientConnection& client) override;
  // A TLS record may hold more frames than one read took; those bytes do not
  // make the descriptor readable, so they are read from a timer of their own.
  void ReadBufferedLater(ClientConnection& client);
  void ReadRequest(ClientConnection& client);
  void OnFrameDeadline(ClientConnection& client);
  // A frame from `client` failed: the end of its session when it has one,
  // else one more in its run of invalid frames.
  void OnInvalidFrame(ClientConnection& client, const char* why);

  // The settings read once (server_settings.h) and applied whole, at a start
  // and at a reload alike, with the login guard's.
  void ApplySettings();
  void CancelFrameDeadline(ClientConnection& client);
  // Closes the connection, and its session when it has one.
  void OnClientClosed(ClientConnection& client, CloseReason reason) override;
  // Closes the connection alone (`why` for the log); its row, if any, stays
  // until the caller removes it.
  void CloseConnection(ClientConnection& client, const char* why) override;
  void Notice(ServerEvent event) const override;  // for the route and the listeners
  // Tells the host what a status-bar pane shows, and keeps it for the operator.
  void ShowPane(int pane, std::string text) override;
  void BeginEvent() override { ++event_depth_; }  // for the route and the sweep
  void EndEvent() override;

  EventLoop& loop_;
  ServerHost& host_;
  SettingsStore& settings_;
  const Clock& clock_;

  std::string host_address_;
  std::string host_name_;
  std::array<std::string, 5> pane_texts_;
  std::string document_title_;
  ServerCounters counters_;
  TlsCrlWatch tls_crl_watch_;
  EventLoop::TimerId tls_crl_timer_ = 0;
  EventLoop::TimerId idle_timer_ = 0;
  std::unordered_map<const ClientConnection*, std::unique_ptr<ClientConnection>> connections_;
  std::vector<std::unique_ptr<ClientConnection>> closing_;  // freed after the current event
  int event_depth_ = 0;
  FrameBuffer frame_{};
  RowlessConnections rowless_;
  SessionRows rows_{host_, clock_, rowless_, counters_};
  AccessGuard access_guard_;
  AcceptPolicy accept_{clock_, rowless_, access_guard_, *this};
  Listeners listeners_{loop_, settings_, *this};
  IdleSweep sweep_{loop_, clock_, rows_, rowless_, *this};
  RequestRoute route_{{.loop = loop_,
                       .clock = clock_,
                       .server = *this,
                       .rows = rows_,
                       .rowless = rowless_,
                       .guard = access_guard_,
                       .counters = counters_}};
};

}  // namespace vt
