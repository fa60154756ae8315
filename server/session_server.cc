#include "server/session_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/byte_order.h"
#include "platform/host_address.h"
#include "platform/open_file_limit.h"
#include "platform/socket.h"
#include "server/client_connection.h"
#include "server/connection_session.h"
#include "server/frame_io.h"
#include "server/listening_socket.h"

namespace vt {
namespace {

// The system's maximum: a short queue overflows on any burst of connects, and
// the kernel then drops the attempts, which clients retry only after seconds.
constexpr int kListenBacklog = SOMAXCONN;
constexpr uint32_t kFirstCommandSetCode = 100;  // below: the legacy family
// Accepting a few per wake-up keeps a burst of connects cheap without letting
// the listener starve the clients.
constexpr int kMaxAcceptsPerEvent = 16;
// Out of descriptors the listener stays readable; pausing it keeps the loop
// from spinning until some connection ends.
constexpr std::chrono::milliseconds kAcceptPause{100};

bool IsIdle(int64_t now, int64_t last_request_time) {
  // A time in the future (the clock was set back) never counts as idle. With
  // last < now the unsigned difference is exact and cannot overflow.
  if (last_request_time >= now) return false;
  const uint64_t idle = static_cast<uint64_t>(now) - static_cast<uint64_t>(last_request_time);
  return idle > static_cast<uint64_t>(kIdleLimitSeconds);
}

constexpr char kFrameDeadlineWhy[] = "frame incomplete after the deadline";

CloseReason ClosedReason(int sys_error) {
  if (sys_error == 0) return {SessionEnd::kClient, "client closed"};
  if (sys_error == ECONNRESET) return {SessionEnd::kClient, "connection reset"};
  return {SessionEnd::kClient, std::strerror(sys_error)};
}

}  // namespace

SessionServer::EventScope::~EventScope() {
  if (--server_.event_depth_ == 0) server_.closing_.clear();
}

SessionServer::SessionServer(EventLoop& loop, ServerHost& host, SettingsStore& settings,
                             const Clock& clock)
    : loop_(loop),
      host_(host),
      settings_(settings),
      clock_(clock),
      random_(static_cast<uint64_t>(clock.NowSeconds())),
      access_guard_(loop, *this, settings, clock) {}

SessionServer::~SessionServer() {
  // Quiet teardown: the host may already be half gone, so no events.
  if (listener_ && listener_->fd() >= 0) loop_.Unwatch(listener_->fd());
  if (idle_timer_ != 0) loop_.CancelTimer(idle_timer_);
  if (accept_pause_timer_ != 0) loop_.CancelTimer(accept_pause_timer_);
  if (listen_retry_timer_ != 0) loop_.CancelTimer(listen_retry_timer_);
  for (auto& [key, client] : connections_) {
    if (client->deadline_timer != 0) loop_.CancelTimer(client->deadline_timer);
    if (client->rest_timer != 0) loop_.CancelTimer(client->rest_timer);
    if (client->open()) loop_.Unwatch(client->fd());
  }
}

bool SessionServer::StartServer() {
  if (listener_) return false;
  port_ = ReadNumberSetting(settings_, setting::kPort);
  rowless_cap_ = rowless_cap_set_ != 0 ? rowless_cap_set_ : ReadRowlessCap();
  access_guard_.Start();
  HostAddress host = GetHostAddress();
  host_address_ = host.address;
  host_name_ = host.name;
  std::string port_text = std::to_string(port_);

  host_.SetDocumentTitle(host.name);
  host_.SetStatusPaneText(1, host.address);
  host_.SetStatusPaneText(2, port_text);
  host_.SetStatusPaneText(3, host.name);

  if (int error = Listen(); error != 0) {
    listen_error_ = std::strerror(error);
    NoticeListenFailed();
    ScheduleListenRetry();
    return false;
  }
  OnListening();
  return true;
}

int SessionServer::Listen() {
  // A failed attempt leaves an object that does not listen: the server then
  // counts as running, so a restart (or the retry) tries again.
  listener_ = std::make_unique<ListeningSocket>();
  int error = listener_->Create(static_cast<uint16_t>(port_ & 0xFFFF), listen_address_);
  if (error == 0) error = listener_->Listen(kListenBacklog);
  if (error == 0 && !loop_.Watch(listener_->fd(), EPOLLIN, [this](uint32_t) { AcceptClient(); })) {
    error = errno != 0 ? errno : ENOMEM;
    listener_ = std::make_unique<ListeningSocket>();
  }
  return error;
}

void SessionServer::NoticeListenFailed() const {
  Notice({.kind = ServerEvent::Kind::kListenFailed,
          .address = host_address_,
          .peer_port = static_cast<uint16_t>(port_ & 0xFFFF),
          .name = host_name_,
          .detail = listen_error_,
          .retry_seconds = static_cast<int>((listen_retry_.count() + 999) / 1000)});
}

void SessionServer::OnListening() {
  listen_error_.clear();
  // A listener opened anew by a reload finds the sweep running already.
  if (idle_timer_ == 0) {
    idle_timer_ =
        loop_.AddTimer(kIdleTimerInterval, true, [this] { SweepIdleSessions(kIdleTimerId); });
  }
  Notice({.kind = ServerEvent::Kind::kStarted,
          .address = host_address_,
          .peer_port = listener_->bound_port(),
          .name = host_name_,
          .detail = std::to_string(port_),
          .listen_address = listen_address_});
}

std::string SessionServer::Reload() {
  if (!listener_) return "not running: the settings are read at the next start";
  EventScope scope(*this);
  const uint32_t old_port = port_;
  port_ = ReadNumberSetting(settings_, setting::kPort);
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
  if (port_ == old_port && listening())
    return what + "; port " + std::to_string(port_) + " unchanged";
  Relisten();
  return what + (listening() ? "; listening anew on port " + std::to_string(bound_port())
                             : "; not listening on port " + std::to_string(port_ & 0xFFFF) + ": " +
                                   listen_error_);
}

void SessionServer::Relisten() {
  if (listener_->fd() >= 0 && listener_->listening()) loop_.Unwatch(listener_->fd());
  if (accept_pause_timer_ != 0) loop_.CancelTimer(accept_pause_timer_);
  accept_pause_timer_ = 0;
  if (listen_retry_timer_ != 0) loop_.CancelTimer(listen_retry_timer_);
  listen_retry_timer_ = 0;
  listener_.reset();
  host_.SetStatusPaneText(2, std::to_string(port_));
  if (int error = Listen(); error != 0) {
    listen_error_ = std::strerror(error);
    NoticeListenFailed();
    ScheduleListenRetry();
    return;
  }
  OnListening();
}

void SessionServer::ScheduleListenRetry() {
  if (listen_retry_.count() <= 0 || listen_retry_timer_ != 0) return;
  listen_retry_timer_ = loop_.AddTimer(listen_retry_, false, [this] {
    listen_retry_timer_ = 0;
    if (!listener_ || listener_->listening()) return;
    if (int error = Listen(); error != 0) {
      // Said once per reason, not every few seconds.
      if (listen_error_ != std::strerror(error)) {
        listen_error_ = std::strerror(error);
        NoticeListenFailed();
      }
      ScheduleListenRetry();
      return;
    }
    OnListening();
  });
}

bool SessionServer::StopServer() {
  if (!listener_) return true;
  EventScope scope(*this);
  if (listener_->fd() >= 0 && listener_->listening()) loop_.Unwatch(listener_->fd());
  listener_.reset();
  if (accept_pause_timer_ != 0) loop_.CancelTimer(accept_pause_timer_);
  accept_pause_timer_ = 0;
  if (listen_retry_timer_ != 0) loop_.CancelTimer(listen_retry_timer_);
  listen_retry_timer_ = 0;
  listen_error_.clear();
  if (idle_timer_ != 0) loop_.CancelTimer(idle_timer_);
  idle_timer_ = 0;
  while (rows_.Count() > 0) CloseSessionAt(0, kCloseServerStopped);
  access_guard_.Stop();
  Notice({.kind = ServerEvent::Kind::kStopped});
  return true;
}

bool SessionServer::running() const { return listener_ != nullptr; }

bool SessionServer::listening() const { return listener_ && listener_->listening(); }

uint16_t SessionServer::bound_port() const { return listener_ ? listener_->bound_port() : 0; }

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
  EventScope scope(*this);
  int64_t now = clock_.NowSeconds();
  for (int row = 0; row < rows_.Count();) {
    const SessionRecord* record = rows_.Record(row);
    if (record != nullptr && IsIdle(now, record->last_request_time)) {
      CloseSessionAt(row, kCloseIdle);  // the next row moved up into this index
    } else {
      ++row;
    }
  }
  // Connections without a row are held to the same limit, counted from
  // their last valid frame (or their accept).
  for (ClientConnection* client : rowless_.SilentFor(now, kIdleLimitSeconds)) {
    CloseConnection(*client, "idle without a session");
  }
}

void SessionServer::AcceptClient() {
  EventScope scope(*this);
  for (int i = 0; i < kMaxAcceptsPerEvent && listening(); ++i) {
    int error = 0;
    Socket socket = AcceptTcp(listener_->fd(), &error);
    if (!socket.valid()) {
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of descriptors: a connection without a session gives its own
        // up before anyone waits; only with none left does accepting pause.
        if (CloseSilentLongest("closed to make room: out of descriptors")) continue;
        PauseAccepting();
      }
      return;
    }
    IpAddress address;
    uint16_t peer_port = 0;
    PeerName(socket.fd(), &address, &peer_port);
    if (!access_guard_.AdmitsConnection(address)) {
      // Closed before anything is read or watched: the peer learns only that.
      socket.Close();
      Notice({.kind = ServerEvent::Kind::kConnectionClosed,
              .address = address.Text(),
              .peer_port = peer_port,
              .detail = "address not allowed (AllowFrom)"});
      continue;
    }
    if (rowless_.size() >= rowless_cap_) {
      CloseSilentLongest("closed to make room: too many connections without a session");
    }
    auto client = std::make_unique<ClientConnection>(std::move(socket), address, peer_port);
    ClientConnection* raw = client.get();
    if (!loop_.Watch(raw->fd(), EPOLLIN, [this, raw](uint32_t) { ReadRequest(*raw); })) {
      continue;  // the new socket is destroyed
    }
    connections_.emplace(raw, std::move(client));
    rowless_.Add(raw, Now());
    ++counters_.connections_accepted;
    Notice({.kind = ServerEvent::Kind::kConnectionAccepted,
            .address = address.Text(),
            .peer_port = peer_port});
  }
}

void SessionServer::PauseAccepting() {
  if (accept_pause_timer_ != 0 || !listening()) return;
  loop_.Modify(listener_->fd(), 0);
  accept_pause_timer_ = loop_.AddTimer(kAcceptPause, false, [this] {
    accept_pause_timer_ = 0;
    if (listening()) loop_.Modify(listener_->fd(), EPOLLIN);
  });
}

void SessionServer::ReadRequest(ClientConnection& client) {
  EventScope scope(*this);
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
      OnClientClosed(client, ClosedReason(result.sys_error));
      return;
    case ReceiveStatus::kInvalid:
      CancelFrameDeadline(client);
      OnInvalidFrame(client, FrameErrorText(result.error));
      return;
    case ReceiveStatus::kFrame:
      CancelFrameDeadline(client);
      rowless_.HeardFrom(&client, Now());
      Dispatch(client);
      return;
  }
}

void SessionServer::Dispatch(ClientConnection& client) {
  FrameHandler* handler = CountRequest();
  if (handler == nullptr) return;
  dispatching_ = &client;
  ConnectionSession session(*this, client, frame_);
  handler->Handle(session);
  dispatching_ = nullptr;
  if (client.open() && client.send_failed) OnClientClosed(client, kCloseSendFailed);
}

FrameHandler* SessionServer::CountRequest() {
  const bool legacy = LoadLe32(frame_.data() + kCodeOffset) < kFirstCommandSetCode;
  ++(legacy ? counters_.requests_legacy : counters_.requests_command_set);
  return legacy ? legacy_ : command_set_;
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
  CancelFrameDeadline(client);
  if (client.rest_timer != 0) loop_.CancelTimer(client.rest_timer);
  client.rest_timer = 0;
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

void SessionServer::OnGuardNotice(GuardNotice notice) {
  static constexpr ServerEvent::Kind kKinds[] = {ServerEvent::Kind::kPenaltyStarted,
                                                 ServerEvent::Kind::kPenaltyEnded,
                                                 ServerEvent::Kind::kGuardFigures};
  Notice({.kind = kKinds[static_cast<size_t>(notice.kind)],
          .address = std::move(notice.address),
          .detail = std::move(notice.detail)});
}

}  // namespace vt
