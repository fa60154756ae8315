/*
 * Carries connections from accept to close on the event loop. OnAcceptable enters a new connection
 * in connections_ and the rowless book; its data then arrives through OnReadable and ReadRequest,
 * which reads into the one shared frame_ and hands a valid frame to the route. Closing while the
 * server lives goes through CloseConnection, with CloseSessionAt around it when a row must go too.
 * A closed connection is parked in closing_ until the outermost EventScope ends, so code that
 * still uses a client after possibly closing it needs a scope of its own.
 */
#include "server/session_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/host_address.h"
#include "platform/listen_addresses.h"
#include "platform/socket.h"
#include "server/client_connection.h"
#include "server/frame_io.h"
#include "server/listening_socket.h"
#include "server/server_settings.h"
#include "server/tls_context.h"

namespace vt {
namespace {

// Accepting a few per wake-up keeps a burst of connects cheap without letting
// the listener starve the clients.
constexpr int kMaxAcceptsPerEvent = 16;

// Zero stands for an orderly end by the peer. Each result counts as the client's doing; only the
// text differs.
CloseReason ClosedReason(int sys_error) {
  if (sys_error == 0) return {SessionEnd::kClient, "client closed"};
  if (sys_error == ECONNRESET) return {SessionEnd::kClient, "connection reset"};
  return {SessionEnd::kClient, std::strerror(sys_error)};
}

}  // namespace

SessionServer::EventScope::~EventScope() { server_.EndEvent(); }

// Scopes nest: a read that ends a session counts 1 in ReadRequest, 2 in CloseSessionAt and 3 in
// CloseConnection. Only the return to 0 frees the parked connections, so every BeginEvent needs
// its EndEvent.
void SessionServer::EndEvent() {
  if (--event_depth_ == 0) closing_.clear();
}

SessionServer::SessionServer(EventLoop& loop, ServerHost& host, SettingsStore& settings,
                             const Clock& clock)
    : loop_(loop),
      host_(host),
      settings_(settings),
      clock_(clock),
      access_guard_(loop, *this, settings, clock) {}

SessionServer::~SessionServer() {
  // Quiet teardown: the host may already be half gone, so no events.
  if (idle_timer_ != 0) loop_.CancelTimer(idle_timer_);
  if (tls_crl_timer_ != 0) loop_.CancelTimer(tls_crl_timer_);
  // Timer callbacks hold raw pointers to the server and the client, so they are cancelled before
  // the members that own the connections are destroyed.
  for (auto& [key, client] : connections_) {
    route_.Drop(*client);
    if (client->deadline_timer != 0) loop_.CancelTimer(client->deadline_timer);
    if (client->rest_timer != 0) loop_.CancelTimer(client->rest_timer);
    if (client->buffered_timer != 0) loop_.CancelTimer(client->buffered_timer);
    if (client->open()) loop_.Unwatch(client->fd());
  }
}

bool SessionServer::StartServer() {
  if (listeners_.running()) return false;
  // Comes first because it sets the port that the second pane shows and that the listeners use.
  ApplySettings();
  HostAddress host = GetHostAddress();
  host_address_ = host.address;
  host_name_ = host.name;

  document_title_ = host.name;
  host_.SetDocumentTitle(host.name);
  ShowPane(1, host.address);
  ShowPane(2, std::to_string(port()));
  ShowPane(3, host.name);
  const bool listening = listeners_.Start(host_address_, host_name_);
  WatchTlsCrl();
  return listening;
}

void SessionServer::OnListening() {
  // A listener opened anew by a reload finds the sweep running already.
  if (idle_timer_ == 0) {
    idle_timer_ =
        loop_.AddTimer(kIdleTimerInterval, true, [this] { SweepIdleSessions(kIdleTimerId); });
  }
  // The detail is the configured port and peer_port the bound one; they differ when the configured
  // port is 0.
  Notice({.kind = ServerEvent::Kind::kStarted,
          .address = host_address_,
          .peer_port = listeners_.bound_port(),
          .name = host_name_,
          .detail = std::to_string(port()),
          .listening = listeners_.BoundText()});
}

void SessionServer::OnListenAnew(uint32_t port) {
  host_.SetStatusPaneText(2, std::to_string(port));
}

std::string SessionServer::Reload() {
  if (!listeners_.running()) return "not running: the settings are read at the next start";
  EventScope scope(*this);
  ApplySettings();
  // AllowFrom holds for those already connected too.
  std::vector<ClientConnection*> refused;
  // Refused clients are collected first, since closing one erases it from connections_ and would
  // invalidate this iteration. The pointers stay good through the second loop because the scope
  // above delays the freeing.
  for (const auto& [key, client] : connections_) {
    if (client->open() && !access_guard_.AdmitsConnection(client->address())) {
      refused.push_back(client.get());
    }
  }
  for (ClientConnection* client : refused) {
    OnClientClosed(*client, {SessionEnd::kDisconnect, "address no longer allowed (AllowFrom)"});
  }
  // Counted after the refused clients are gone. With five sessions, two of them refused, the text
  // begins "settings applied, 3 sessions kept, 2 connections closed (AllowFrom)".
  std::string what = "settings applied, " + std::to_string(RowCount()) + " sessions kept";
  if (!refused.empty()) {
    what += ", " + std::to_string(refused.size()) + " connections closed (AllowFrom)";
  }
  what += listeners_.Reload();
  WatchTlsCrl();
  return what + CloseRefusedTlsClients();
}

bool SessionServer::StopServer() {
  if (!listeners_.running()) return true;
  EventScope scope(*this);
  // Listening ends before the sessions are closed, so no new client is accepted in between. The
  // loop below takes row 0 each time because the remaining rows move up.
  listeners_.Stop();
  WatchTlsCrl();
  if (idle_timer_ != 0) loop_.CancelTimer(idle_timer_);
  idle_timer_ = 0;
  sweep_.Cancel();
  while (rows_.Count() > 0) CloseSessionAt(0, kCloseServerStopped);
  access_guard_.Stop();
  Notice({.kind = ServerEvent::Kind::kStopped});
  return true;
}

size_t SessionServer::ConnectionCount() const { return connections_.size(); }

// The guard is started before its settings are read on the last line, so the rowless book gets the
// loopback rule just loaded.
void SessionServer::ApplySettings() {
  const ServerSettings read = ReadServerSettings(settings_, accept_.cap_set());
  listeners_.set_port(read.port);
  accept_.Apply(read);
  access_guard_.Start();
  rowless_.set_loopback_one_source(access_guard_.guard().settings().loopback_one_source);
}

// --- Session table ----------------------------------------------------------

void SessionServer::CloseSessionAt(int row, CloseReason reason) {
  // The connection is closed before its row is removed. In the other order, SessionRows would find
  // it still open and enter it in the rowless book. CloseConnection removes no row, so the index
  // still holds for Remove.
  if (row < 0 || row >= rows_.Count()) return;
  EventScope scope(*this);
  SessionRecord* record = rows_.Record(row);
  if (record != nullptr && record->client != nullptr) CloseConnection(*record->client, reason.why);
  rows_.Remove(row, reason);
}

// Looks the row up only now, because an id keeps naming the same session while indexes shift.
bool SessionServer::DisconnectSession(uint64_t id) {
  const int row = rows_.FindById(id);
  if (row < 0) return false;
  CloseSessionAt(row, kCloseByOperator);
  return true;
}

// --- Events ----------------------------------------------------------------------

void SessionServer::SweepIdleSessions(int timer_id) {
  if (timer_id == kIdleTimerId) sweep_.Begin();
}

void SessionServer::OnAcceptable(const ListeningSocket& listener, int listen_fd, bool tls) {
  EventScope scope(*this);
  // Refused and failed attempts count towards the limit too, and listening is checked again on
  // every pass.
  for (int i = 0; i < kMaxAcceptsPerEvent && listener.listening(); ++i) {
    int error = 0;
    IpAddress address;
    uint16_t peer_port = 0;
    // From the accept itself: a peer that reset at once has no name later.
    Socket socket = AcceptTcp(listen_fd, &error, &address, &peer_port);
    if (!socket.valid()) {
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of descriptors: a connection without a session gives its own
        // up before anyone waits; only with none left does accepting pause.
        if (accept_.CloseSilentLongest("closed to make room: out of descriptors")) continue;
        listeners_.PauseAccepting();
      }
      return;
    }
    std::optional<GuardSource> source;
    // A refused socket goes out of scope at the continue. On admission, source receives what the
    // rowless book files the connection under.
    if (!accept_.Admit(socket, address, peer_port, tls, &source)) continue;
    auto client = std::make_unique<ClientConnection>(std::move(socket), address, peer_port);
    ClientConnection* raw = client.get();
    // The callback may keep the raw pointer because moving the unique_ptr into the map does not
    // move the connection. Watching comes before any bookkeeping, so a failure leaves nothing to
    // undo.
    if (!loop_.Watch(raw->fd(), EPOLLIN,
                     [this, raw](uint32_t events) { OnReadable(*raw, events); })) {
      continue;  // the new socket is destroyed
    }
    connections_.emplace(raw, std::move(client));
    rowless_.Add(raw, source, Now());
    ++counters_.connections_accepted;
    Notice({.kind = ServerEvent::Kind::kConnectionAccepted,
            .address = address.Text(),
            .peer_port = peer_port});
    // Begun last, so that a close during the handshake finds the connection in the map and in the
    // rowless book.
    if (tls) BeginHandshake(*raw);
  }
}

void SessionServer::OnReadable(ClientConnection& client, uint32_t events) {
  if (client.key_job == 0) return ReadRequest(client);
  // Waiting on the key, the connection is watched for nothing; only a hang-up
  // or an error still comes, and ends it (its request is dropped).
  if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
    EventScope scope(*this);
    OnClientClosed(client, ClosedReason(ECONNRESET));
  }
}

// Handles one step of a handshake or one receive result per call. The scope keeps the client alive
// to the last check, even when the frame's handling closed it.
void SessionServer::ReadRequest(ClientConnection& client) {
  EventScope scope(*this);
  if (client.handshaking()) {
    ContinueHandshake(client);
    return;
  }
  ReceiveResult result = ReceiveFrame(frame_, client);
  switch (result.status) {
    case ReceiveStatus::kNothing:
      return;
    case ReceiveStatus::kPending:
      // Armed only once per frame, so later fragments do not extend it: a frame still incomplete 2
      // seconds after its first partial read fails, even if bytes keep trickling in.
      if (client.deadline_timer == 0) {
        ClientConnection* raw = &client;
        client.deadline_timer = loop_.AddTimer(kFrameRestDeadline, false, [this, raw] {
          // The timer has already fired; clearing its id keeps the closing path from cancelling it
          // again.
          raw->deadline_timer = 0;
          OnFrameDeadline(*raw);
        });
      }
      return;
    case ReceiveStatus::kClosed:
      // A reason recorded by TLS is preferred, as it says more than the socket's error number.
      OnClientClosed(client, client.tls() != nullptr && client.tls()->closed_why() != nullptr
                                 ? CloseReason{SessionEnd::kClient, client.tls()->closed_why()}
                                 : ClosedReason(result.sys_error));
      return;
    case ReceiveStatus::kInvalid:
      CancelFrameDeadline(client);
      OnInvalidFrame(client, FrameErrorText(result.error));
      break;
    case ReceiveStatus::kFrame:
      CancelFrameDeadline(client);
      rowless_.EndInvalidRun(&client);
      route_.Take(client, frame_);
      break;
  }
  // Checked after the frame is handled, which may have closed the client, set it resting or handed
  // its request to the key; in each case nothing more is read now.
  if (client.open() && client.rest_timer == 0 && client.key_job == 0 && client.has_buffered()) {
    ReadBufferedLater(client);
  }
}

void SessionServer::OnFrameDeadline(ClientConnection& client) {
  EventScope scope(*this);
  // Drops the partial frame, since a connection without a row may survive this and its next bytes
  // must start a new frame.
  client.EndGather();
  OnInvalidFrame(client, kFrameDeadlineWhy);
}

// With a row, the first invalid frame ends the session. Without one, the connection is closed only
// when CountInvalid reports that the run has reached its limit; a valid frame in between ends the
// run.
void SessionServer::OnInvalidFrame(ClientConnection& client, const char* why) {
  ++counters_.invalid_frames[why];
  if (const int row = rows_.Find(&client); row >= 0) {
    CloseSessionAt(row, {SessionEnd::kInvalidFrame, why});
  } else if (rowless_.CountInvalid(&client)) {
    const std::string detail = std::string(why) + " (" +
                               std::to_string(RowlessConnections::kMaxInvalidInARow) +
                               " invalid frames in a row without a session)";
    CloseConnection(client, detail.c_str());
  }
}

void SessionServer::CancelFrameDeadline(ClientConnection& client) {
  if (client.deadline_timer == 0) return;
  loop_.CancelTimer(client.deadline_timer);
  client.deadline_timer = 0;
}

void SessionServer::OnClientClosed(ClientConnection& client, CloseReason reason) {
  if (const int row = rows_.Find(&client); row >= 0) {
    CloseSessionAt(row, reason);
  } else {
    CloseConnection(client, reason.why);
  }
}

// Does nothing on a connection already closed, so overlapping paths may both call it. Outside any
// event the scope here is the outermost, and the client is freed before this returns.
void SessionServer::CloseConnection(ClientConnection& client, const char* why) {
  if (!client.open()) return;
  EventScope scope(*this);
  route_.Drop(client);
  CancelFrameDeadline(client);
  if (client.rest_timer != 0) loop_.CancelTimer(client.rest_timer);
  client.rest_timer = 0;
  if (client.buffered_timer != 0) loop_.CancelTimer(client.buffered_timer);
  client.buffered_timer = 0;
  client.EndGather();
  rowless_.Remove(&client);
  // Unwatched before closing, because the system may give the same descriptor number to the next
  // socket.
  loop_.Unwatch(client.fd());
  client.Close(/*shutdown_send=*/true);
  // A second row naming this connection would be a handler's mistake; its
  // pointer must not outlive the connection all the same.
  rows_.ForgetClient(&client);
  Notice({.kind = ServerEvent::Kind::kConnectionClosed,
          .address = client.address().Text(),
          .peer_port = client.peer_port(),
          .detail = why});
  auto it = connections_.find(&client);
  if (it != connections_.end()) {
    // Ownership moves to closing_ before the map entry is erased; erasing alone would destroy the
    // client while callers still hold a reference to it.
    closing_.push_back(std::move(it->second));
    connections_.erase(it);
  }
}

void SessionServer::Notice(ServerEvent event) const { host_.OnServerEvent(event); }

// Valid panes are 0 to 4, the size of pane_texts_; others are ignored. The host is told first,
// because the text is then moved away.
void SessionServer::ShowPane(int pane, std::string text) {
  if (pane < 0 || static_cast<size_t>(pane) >= pane_texts_.size()) return;
  host_.SetStatusPaneText(pane, text);
  pane_texts_[static_cast<size_t>(pane)] = std::move(text);
}

void SessionServer::OnGuardNotice(GuardNotice notice) {
  // Indexed by the notice's kind, so the order must match that enumeration: value 0 gives
  // kPenaltyStarted and 2 gives kGuardFigures. A kind added there needs an entry at the same
  // position here.
  static constexpr ServerEvent::Kind kKinds[] = {ServerEvent::Kind::kPenaltyStarted,
                                                 ServerEvent::Kind::kPenaltyEnded,
                                                 ServerEvent::Kind::kGuardFigures,
                                                 ServerEvent::Kind::kSharedBudgetEmpty,
                                                 ServerEvent::Kind::kSharedBudgetRefilled,
                                                 ServerEvent::Kind::kNetworkShareSpent,
                                                 ServerEvent::Kind::kTableFull};
  Notice({.kind = kKinds[static_cast<size_t>(notice.kind)],
          .address = std::move(notice.address),
          .detail = std::move(notice.detail)});
}

}  // namespace vt
