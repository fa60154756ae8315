#include "server/session_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "platform/host_address.h"
#include "platform/listen_addresses.h"
#include "platform/open_file_limit.h"
#include "platform/socket.h"
#include "server/client_connection.h"
#include "server/frame_io.h"
#include "server/key_hand_off.h"
#include "server/listening_socket.h"
#include "server/tls_context.h"

namespace vt {
namespace {

// Accepting a few per wake-up keeps a burst of connects cheap without letting
// the listener starve the clients.
constexpr int kMaxAcceptsPerEvent = 16;

bool IsIdle(int64_t now, int64_t last_request_time) {
  // A time in the future (the clock was set back) never counts as idle. With
  // last < now the unsigned difference is exact and cannot overflow.
  if (last_request_time >= now) return false;
  const uint64_t idle = static_cast<uint64_t>(now) - static_cast<uint64_t>(last_request_time);
  return idle > static_cast<uint64_t>(kIdleLimitSeconds);
}

CloseReason ClosedReason(int sys_error) {
  if (sys_error == 0) return {SessionEnd::kClient, "client closed"};
  if (sys_error == ECONNRESET) return {SessionEnd::kClient, "connection reset"};
  return {SessionEnd::kClient, std::strerror(sys_error)};
}

}  // namespace

SessionServer::EventScope::~EventScope() { server_.EndEvent(); }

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
  if (sweep_turn_timer_ != 0) loop_.CancelTimer(sweep_turn_timer_);
  if (tls_crl_timer_ != 0) loop_.CancelTimer(tls_crl_timer_);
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
  listeners_.set_port(ReadNumberSetting(settings_, setting::kPort));
  rowless_cap_ = rowless_cap_set_ != 0 ? rowless_cap_set_ : ReadRowlessCap();
  // With the overall cap set by hand (tests from one loopback address) only
  // the setting limits a source.
  rowless_per_source_cap_ = rowless_cap_set_ != 0 ? std::numeric_limits<size_t>::max()
                                                  : std::max<size_t>(1, rowless_cap_ / 16);
  if (const auto value =
          ReadUsableNumber(settings_, setting::kMaxConnectionsWithoutSessionPerSource);
      value && *value > 0) {
    rowless_per_source_cap_ = *value;
  }
  access_guard_.Start();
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
  listeners_.set_port(ReadNumberSetting(settings_, setting::kPort));
  rowless_cap_ = rowless_cap_set_ != 0 ? rowless_cap_set_ : ReadRowlessCap();
  access_guard_.Start();
  // AllowFrom holds for those already connected too.
  std::vector<ClientConnection*> refused;
  for (const auto& [key, client] : connections_) {
    if (client->open() && !access_guard_.AdmitsConnection(client->address())) {
      refused.push_back(client.get());
    }
  }
  for (ClientConnection* client : refused) {
    OnClientClosed(*client, {SessionEnd::kDisconnect, "address no longer allowed (AllowFrom)"});
  }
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
  listeners_.Stop();
  WatchTlsCrl();
  if (idle_timer_ != 0) loop_.CancelTimer(idle_timer_);
  idle_timer_ = 0;
  if (sweep_turn_timer_ != 0) loop_.CancelTimer(sweep_turn_timer_);
  sweep_turn_timer_ = 0;
  while (rows_.Count() > 0) CloseSessionAt(0, kCloseServerStopped);
  access_guard_.Stop();
  Notice({.kind = ServerEvent::Kind::kStopped});
  return true;
}

size_t SessionServer::ConnectionCount() const { return connections_.size(); }

size_t SessionServer::ReadRowlessCap() const {
  if (const uint32_t value = ReadNumberSetting(settings_, setting::kMaxConnectionsWithoutSession);
      value > 0) {
    return value;
  }
  return std::max<size_t>(1, static_cast<size_t>(CurrentOpenFileLimit() / 4));
}

// --- Session table ----------------------------------------------------------

void SessionServer::CloseSessionAt(int row, CloseReason reason) {
  if (row < 0 || row >= rows_.Count()) return;
  EventScope scope(*this);
  SessionRecord* record = rows_.Record(row);
  if (record != nullptr && record->client != nullptr) CloseConnection(*record->client, reason.why);
  rows_.Remove(row, reason);
}

bool SessionServer::DisconnectSession(uint64_t id) {
  const int row = rows_.FindById(id);
  if (row < 0) return false;
  CloseSessionAt(row, kCloseByOperator);
  return true;
}

// --- Events ----------------------------------------------------------------------

void SessionServer::SweepIdleSessions(int timer_id) {
  if (timer_id != kIdleTimerId) return;
  if (sweep_turn_timer_ != 0) loop_.CancelTimer(sweep_turn_timer_);
  sweep_turn_timer_ = 0;
  sweep_now_ = clock_.NowSeconds();
  SweepTurn();
}

void SessionServer::SweepTurn() {
  EventScope scope(*this);
  sweep_turn_timer_ = 0;
  const auto turn_end = std::chrono::steady_clock::now() + sweep_turn_time_;
  int closed = 0;
  // Whether this turn may close one more: the first always, so that every
  // turn gets on, however slow the machine.
  const auto may_close = [&] {
    return closed == 0 ||
           (closed < sweep_closes_per_turn_ && std::chrono::steady_clock::now() < turn_end);
  };
  bool done = true;
  // One pass however many go: the rows, the host and the log see each close
  // as closing them one by one from the top would show it.
  rows_.RemoveWhere(
      [&](int row) {
        const SessionRecord* record = rows_.Record(row);
        if (record == nullptr || !IsIdle(sweep_now_, record->last_request_time)) return false;
        if (!may_close()) {
          done = false;
          return false;
        }
        ++closed;
        return true;
      },
      kCloseIdle,
      [&](int row) {
        if (SessionRecord* record = rows_.Record(row); record->client != nullptr) {
          CloseConnection(*record->client, kCloseIdle.why);
        }
      });
  // Connections without a row are held to the same limit, counted from
  // their last valid frame (or their accept).
  if (done) {
    for (ClientConnection* client : rowless_.SilentFor(sweep_now_, kIdleLimitSeconds)) {
      if (!may_close()) {
        done = false;
        break;
      }
      CloseConnection(*client, "idle without a session");
      ++closed;
    }
  }
  if (!done) {
    sweep_turn_timer_ =
        loop_.AddTimer(std::chrono::milliseconds(0), false, [this] { SweepTurn(); });
  }
}

void SessionServer::OnAcceptable(const ListeningSocket& listener, int listen_fd, bool tls) {
  EventScope scope(*this);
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
        if (CloseSilentLongest("closed to make room: out of descriptors")) continue;
        listeners_.PauseAccepting();
      }
      return;
    }
    if (!access_guard_.AdmitsConnection(address)) {
      // Closed before anything is read or watched: the peer learns only that.
      socket.Close();
      Notice({.kind = ServerEvent::Kind::kConnectionClosed,
              .address = address.Text(),
              .peer_port = peer_port,
              .detail = "address not allowed (AllowFrom)"});
      continue;
    }
    if (!tls && ClearPortRefuses(address)) {
      socket.Close();
      Notice({.kind = ServerEvent::Kind::kConnectionClosed,
              .address = address.Text(),
              .peer_port = peer_port,
              .detail = "the clear port serves GuardExempt networks only (TlsOnly)"});
      continue;
    }
    const std::optional<GuardSource> source = PeerSource(address);
    if (source && rowless_.CountFrom(*source) >= rowless_per_source_cap_) {
      socket.Close();
      Notice({.kind = ServerEvent::Kind::kConnectionClosed,
              .address = address.Text(),
              .peer_port = peer_port,
              .detail = "too many connections without a session from this address"});
      continue;
    }
    if (rowless_.size() >= rowless_cap_) {
      CloseSilentLongest("closed to make room: too many connections without a session");
    }
    auto client = std::make_unique<ClientConnection>(std::move(socket), address, peer_port);
    ClientConnection* raw = client.get();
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
      if (client.deadline_timer == 0) {
        ClientConnection* raw = &client;
        client.deadline_timer = loop_.AddTimer(kFrameRestDeadline, false, [this, raw] {
          raw->deadline_timer = 0;
          OnFrameDeadline(*raw);
        });
      }
      return;
    case ReceiveStatus::kClosed:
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
  if (client.open() && client.rest_timer == 0 && client.key_job == 0 && client.has_buffered()) {
    ReadBufferedLater(client);
  }
}

void SessionServer::OnFrameDeadline(ClientConnection& client) {
  EventScope scope(*this);
  client.EndGather();
  OnInvalidFrame(client, kFrameDeadlineWhy);
}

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

bool SessionServer::CloseSilentLongest(const char* why) {
  ClientConnection* silent = rowless_.SilentLongest();
  if (silent == nullptr) return false;
  CloseConnection(*silent, why);
  return true;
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
    closing_.push_back(std::move(it->second));
    connections_.erase(it);
  }
}

void SessionServer::Notice(ServerEvent event) const { host_.OnServerEvent(event); }

void SessionServer::ShowPane(int pane, std::string text) {
  if (pane < 0 || static_cast<size_t>(pane) >= pane_texts_.size()) return;
  host_.SetStatusPaneText(pane, text);
  pane_texts_[static_cast<size_t>(pane)] = std::move(text);
}

void SessionServer::OnGuardNotice(GuardNotice notice) {
  static constexpr ServerEvent::Kind kKinds[] = {
      ServerEvent::Kind::kPenaltyStarted, ServerEvent::Kind::kPenaltyEnded,
      ServerEvent::Kind::kGuardFigures, ServerEvent::Kind::kSharedBudgetEmpty,
      ServerEvent::Kind::kSharedBudgetRefilled};
  Notice({.kind = kKinds[static_cast<size_t>(notice.kind)],
          .address = std::move(notice.address),
          .detail = std::move(notice.detail)});
}

}  // namespace vt
