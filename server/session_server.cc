#include "server/session_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "device/key_watch.h"
#include "platform/byte_order.h"
#include "platform/host_address.h"
#include "platform/open_file_limit.h"
#include "platform/socket.h"
#include "protocol/list_update.h"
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

// What the operator's counters call a close, from the reason the closer gave.
SessionEnd SessionEndFor(std::string_view why) {
  static constexpr std::pair<std::string_view, SessionEnd> kEnds[] = {
      {"idle", SessionEnd::kIdle},           {"replaced", SessionEnd::kReplaced},
      {"logout", SessionEnd::kLogout},       {kDisconnectWhy, SessionEnd::kDisconnect},
      {"server stopped", SessionEnd::kStop},
  };
  for (const auto& [text, end] : kEnds) {
    if (why == text) return end;
  }
  return SessionEnd::kClient;
}

constexpr char kFrameDeadlineWhy[] = "frame incomplete after the deadline";

const char* ClosedReason(int sys_error) {
  if (sys_error == 0) return "client closed";
  if (sys_error == ECONNRESET) return "connection reset";
  return std::strerror(sys_error);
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

void SessionServer::SetHandlers(FrameHandler* command_set, FrameHandler* legacy) {
  command_set_ = command_set;
  legacy_ = legacy;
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
    OnClientClosed(*client, "address no longer allowed (AllowFrom)");
  }
  std::string what = "settings applied, " + std::to_string(table_.Count()) + " sessions kept";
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
  while (table_.Count() > 0) CloseSessionAt(0, "server stopped");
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

int SessionServer::FindSessionRow(const ClientConnection* client) const {
  return table_.FindByClient(client);
}

void SessionServer::CloseSessionAt(int row, const char* why) {
  if (row < 0 || row >= table_.Count()) return;
  EventScope scope(*this);
  SessionRecord* record = table_.Record(row);
  if (record != nullptr && record->client != nullptr) CloseConnection(*record->client, why);
  EraseRow(row, why);
}

void SessionServer::CloseSession(ClientConnection* client, const char* why) {
  CloseSessionAt(FindSessionRow(client), why);
}

void SessionServer::Disconnect(ClientConnection& client, const char* why) {
  EventScope scope(*this);
  OnClientClosed(client, why);
}

void SessionServer::RemoveRow(int row) {
  if (row < 0 || row >= table_.Count()) return;
  EraseRow(row, "replaced");
}

int SessionServer::FindSessionRowById(uint64_t id) const {
  for (int row = 0; row < table_.Count(); ++row) {
    const SessionRecord* record = table_.Record(row);
    if (record != nullptr && record->id == id) return row;
  }
  return -1;
}

bool SessionServer::DisconnectSession(uint64_t id) {
  const int row = FindSessionRowById(id);
  if (row < 0) return false;
  CloseSessionAt(row, kDisconnectWhy);
  return true;
}

void SessionServer::NoteLogin(bool accepted, const std::string& address, const std::string& name) {
  if (accepted) {
    ++counters_.logins_accepted;
    return;
  }
  ++counters_.logins_refused;
  const char* why = "refused by the key";
  if (key_watch_ != nullptr && key_watch_->attempts() == key_attempts_at_dispatch_) {
    why = "refused without asking the key (login guard)";
  } else if (key_watch_ != nullptr && key_watch_->last_request_unreachable()) {
    why = "key not reachable";
  }
  Notice(
      {.kind = ServerEvent::Kind::kLoginRefused, .address = address, .name = name, .detail = why});
}

void SessionServer::EraseRow(int row, const char* why) {
  const SessionEnd end =
      closing_for_invalid_frame_ ? SessionEnd::kInvalidFrame : SessionEndFor(why);
  ++counters_.sessions_closed[static_cast<size_t>(end)];
  ServerEvent event = RowEvent(ServerEvent::Kind::kSessionClosed, row, why);
  // A row removed from a connection that stays open (a LOGIN replacing it)
  // leaves that connection without a row until another is attached.
  if (const SessionRecord* record = table_.Record(row);
      record != nullptr && record->client != nullptr && record->client->open()) {
    rowless_.Add(record->client, Now());
  }
  host_.OnRowAboutToBeRemoved(row);
  table_.Remove(row);
  host_.OnRowRemoved(row);
  Notice(std::move(event));
}

int SessionServer::FindRowByAddressAndName(std::string_view address, std::string_view name) const {
  return table_.FindByAddressAndName(address, name);
}

int SessionServer::AppendRow(std::string address) {
  int row = table_.Append(std::move(address));
  host_.OnRowInserted(row);
  return row;
}

void SessionServer::SetRowText(int row, int column, std::string text) {
  if (row < 0 || row >= table_.Count() || column < 0 || column >= kColumnCount) return;
  // Most requests repeat the row's last command and status; the list then
  // has nothing to redraw.
  if (table_.Text(row, column) == text) return;
  table_.SetText(row, column, std::move(text));
  host_.OnRowTextChanged(row, column);
}

void SessionServer::AttachRecord(int row, std::unique_ptr<SessionRecord> record) {
  if (row < 0 || row >= table_.Count() || !record) return;
  if (record->client != nullptr) rowless_.Remove(record->client);
  record->id = next_session_id_++;
  record->connected_since = Now();
  table_.Attach(row, std::move(record));
  Notice(RowEvent(ServerEvent::Kind::kSessionCreated, row));
}

void SessionServer::ScrollRowIntoView(int row) { host_.ScrollRowIntoView(row); }

void SessionServer::SendListUpdate(int row, int command_index, int32_t status) {
  if (row < 0 || row >= table_.Count()) return;
  auto texts = DecodeListUpdate(PackListUpdate(command_index, status));
  if (!texts) return;
  // Short texts: built in place, without the heap.
  SetRowText(row, kColumnCommand, std::string(texts->command));
  SetRowText(row, kColumnStatus, std::string(texts->status()));
  if (!host_.WantsListUpdateEvents()) return;
  Notice(RowEvent(ServerEvent::Kind::kListUpdate, row,
                  std::string(texts->command) + " " + std::string(texts->status())));
}

// --- For the command families -------------------------------------------------

bool SessionServer::SendFrame(FrameBuffer& frame, ClientConnection& client) {
  bool sent = vt::SendFrame(frame, client, random_);
  if (sent) ++counters_.answers_sent;
  // A partial frame would corrupt the stream. During the client's own request
  // the close waits until the handler is done with the connection.
  if (!sent && client.send_failed && &client != dispatching_) {
    EventScope scope(*this);
    OnClientClosed(client, "answer could not be sent");
  }
  return sent;
}

std::string SessionServer::PeerAddress(const ClientConnection& client) const {
  return client.address();
}

void SessionServer::SetStatusPaneText(int pane, const std::string& text) {
  host_.SetStatusPaneText(pane, text);
}

// --- Events ----------------------------------------------------------------------

void SessionServer::SweepIdleSessions(int timer_id) {
  if (timer_id != kIdleTimerId) return;
  EventScope scope(*this);
  int64_t now = clock_.NowSeconds();
  for (int row = 0; row < table_.Count();) {
    const SessionRecord* record = table_.Record(row);
    if (record != nullptr && IsIdle(now, record->last_request_time)) {
      CloseSessionAt(row, "idle");  // the next row moved up into this index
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
    std::string address;
    uint16_t peer_port = 0;
    PeerName(socket.fd(), &address, &peer_port);
    if (!access_guard_.AdmitsConnection(address)) {
      // Closed before anything is read or watched: the peer learns only that.
      socket.Close();
      Notice({.kind = ServerEvent::Kind::kConnectionClosed,
              .address = std::move(address),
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
            .address = std::move(address),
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
      ++counters_.invalid_frames[FrameErrorText(result.error)];
      closing_for_invalid_frame_ = true;
      OnInvalidFrame(client, FrameErrorText(result.error));
      closing_for_invalid_frame_ = false;
      return;
    case ReceiveStatus::kFrame:
      CancelFrameDeadline(client);
      rowless_.HeardFrom(&client, Now());
      Dispatch(client);
      return;
  }
}

void SessionServer::Dispatch(ClientConnection& client) {
  uint32_t code = LoadLe32(frame_.data() + kCodeOffset);
  const bool legacy = code < kFirstCommandSetCode;
  ++(legacy ? counters_.requests_legacy : counters_.requests_command_set);
  FrameHandler* handler = legacy ? legacy_ : command_set_;
  if (handler == nullptr) return;
  if (key_watch_ != nullptr) key_attempts_at_dispatch_ = key_watch_->attempts();
  dispatching_ = &client;
  ConnectionSession session(*this, client, frame_);
  handler->Handle(session);
  dispatching_ = nullptr;
  if (std::chrono::milliseconds rest = access_guard_.TakeRest(); rest.count() > 0) {
    PauseReading(client, rest);
  }
  if (client.open() && client.send_failed) OnClientClosed(client, "answer could not be sent");
}

void SessionServer::PauseReading(ClientConnection& client, std::chrono::milliseconds rest) {
  if (!client.open() || client.rest_timer != 0) return;
  loop_.Modify(client.fd(), 0);
  ClientConnection* raw = &client;
  client.rest_timer = loop_.AddTimer(rest, false, [this, raw] {
    raw->rest_timer = 0;
    if (raw->open()) loop_.Modify(raw->fd(), EPOLLIN);
  });
}

void SessionServer::OnFrameDeadline(ClientConnection& client) {
  EventScope scope(*this);
  client.EndGather();
  ++counters_.invalid_frames[kFrameDeadlineWhy];
  closing_for_invalid_frame_ = true;
  OnInvalidFrame(client, kFrameDeadlineWhy);
  closing_for_invalid_frame_ = false;
}

void SessionServer::OnInvalidFrame(ClientConnection& client, const char* why) {
  if (FindSessionRow(&client) >= 0) {
    CloseSession(&client, why);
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

void SessionServer::OnClientClosed(ClientConnection& client, const char* why) {
  int row = FindSessionRow(&client);
  if (row >= 0) {
    CloseSessionAt(row, why);
  } else {
    CloseConnection(client, why);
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
  table_.ForgetClient(&client);
  Notice({.kind = ServerEvent::Kind::kConnectionClosed,
          .address = client.address(),
          .peer_port = client.peer_port(),
          .detail = why});
  auto it = connections_.find(&client);
  if (it != connections_.end()) {
    closing_.push_back(std::move(it->second));
    connections_.erase(it);
  }
}

ServerEvent SessionServer::RowEvent(ServerEvent::Kind kind, int row, std::string detail) const {
  return {.kind = kind,
          .row = row,
          .address = table_.Text(row, kColumnAddress),
          .name = table_.Text(row, kColumnName),
          .detail = std::move(detail)};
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
