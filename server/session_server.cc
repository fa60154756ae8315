#include "server/session_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "platform/byte_order.h"
#include "platform/host_address.h"
#include "platform/listen_addresses.h"
#include "platform/open_file_limit.h"
#include "platform/socket.h"
#include "protocol/command_rows.h"
#include "server/client_connection.h"
#include "server/connection_session.h"
#include "server/frame_io.h"
#include "server/key_hand_off.h"
#include "server/key_side_session.h"
#include "server/listening_socket.h"
#include "server/login.h"
#include "server/tls_context.h"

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
  UnwatchListener(listener_.get());
  UnwatchListener(tls_listener_.get());
  if (idle_timer_ != 0) loop_.CancelTimer(idle_timer_);
  if (sweep_turn_timer_ != 0) loop_.CancelTimer(sweep_turn_timer_);
  if (accept_pause_timer_ != 0) loop_.CancelTimer(accept_pause_timer_);
  if (listen_retry_timer_ != 0) loop_.CancelTimer(listen_retry_timer_);
  if (tls_crl_timer_ != 0) loop_.CancelTimer(tls_crl_timer_);
  for (auto& [key, client] : connections_) {
    if (client->key_job != 0) key_->thread().Cancel(client->key_job);
    if (client->deadline_timer != 0) loop_.CancelTimer(client->deadline_timer);
    if (client->rest_timer != 0) loop_.CancelTimer(client->rest_timer);
    if (client->buffered_timer != 0) loop_.CancelTimer(client->buffered_timer);
    if (client->open()) loop_.Unwatch(client->fd());
  }
}

void SessionServer::SetKeyHandOff(KeyHandOff* key) {
  key_ = key;
  if (key_ == nullptr) return;
  command_set_ = key_->services().command_set();
  legacy_ = key_->services().legacy();
}

bool SessionServer::StartServer() {
  if (listener_) return false;
  port_ = ReadNumberSetting(settings_, setting::kPort);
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
  listen_addresses_ = ReadListenAddresses(settings_, default_listen_addresses_);
  HostAddress host = GetHostAddress();
  host_address_ = host.address;
  host_name_ = host.name;
  std::string port_text = std::to_string(port_);

  document_title_ = host.name;
  host_.SetDocumentTitle(host.name);
  ShowPane(1, host.address);
  ShowPane(2, port_text);
  ShowPane(3, host.name);

  StartTls();
  if (int error = Listen(); error != 0) {
    NoticeListenFailed();
    ScheduleListenRetry();
    return false;
  }
  OnListening();
  return true;
}

std::string SessionServer::ListenErrorText(int error, const std::string& failed) const {
  if (listen_addresses_.empty()) {
    return std::string(setting::kListenAddress.name) + " has no readable address";
  }
  const bool only_default =
      listen_addresses_.size() == 1 && listen_addresses_.front() == IpAddress::FromIpv4(0);
  return only_default ? std::string(std::strerror(error)) : failed + ": " + std::strerror(error);
}

int SessionServer::Listen() {
  // A failed attempt leaves an object that does not listen: the server then
  // counts as running, so a restart (or the retry) tries again.
  listener_ = std::make_unique<ListeningSocket>();
  std::string failed;
  int error = listener_->Create(listen_addresses_, static_cast<uint16_t>(port_ & 0xFFFF), &failed);
  if (error == 0) error = listener_->Listen(kListenBacklog);
  if (error == 0 && !WatchListener(*listener_, false)) {
    error = errno != 0 ? errno : ENOMEM;
    listener_ = std::make_unique<ListeningSocket>();
  }
  if (error != 0) listen_error_ = ListenErrorText(error, failed);
  return error;
}

bool SessionServer::WatchListener(ListeningSocket& listener, bool tls) {
  const std::vector<int> fds = listener.fds();
  for (size_t i = 0; i < fds.size(); ++i) {
    const int fd = fds[i];
    if (!loop_.Watch(fd, EPOLLIN,
                     [this, &listener, fd, tls](uint32_t) { AcceptClient(listener, fd, tls); })) {
      const int error = errno;
      for (size_t j = 0; j < i; ++j) loop_.Unwatch(fds[j]);
      errno = error;
      return false;
    }
  }
  return true;
}

void SessionServer::UnwatchListener(const ListeningSocket* listener) {
  if (listener == nullptr || !listener->listening()) return;
  for (int fd : listener->fds()) loop_.Unwatch(fd);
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
          .listening = ListeningText(listener_->addresses())});
}

std::string SessionServer::Reload() {
  if (!listener_) return "not running: the settings are read at the next start";
  EventScope scope(*this);
  const uint32_t old_port = port_;
  port_ = ReadNumberSetting(settings_, setting::kPort);
  std::vector<IpAddress> addresses = ReadListenAddresses(settings_, default_listen_addresses_);
  const bool addresses_changed = addresses != listen_addresses_;
  listen_addresses_ = std::move(addresses);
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
  const std::string tls = ReloadTls(addresses_changed);
  if (port_ == old_port && !addresses_changed && listening())
    return what + "; port " + std::to_string(port_) + " unchanged" + tls;
  Relisten();
  return what + tls +
         (listening()
              ? "; listening anew on port " + std::to_string(bound_port()) + ", " +
                    ListeningText(listener_->addresses())
              : "; not listening on port " + std::to_string(port_ & 0xFFFF) + ": " + listen_error_);
}

void SessionServer::Relisten() {
  UnwatchListener(listener_.get());
  if (accept_pause_timer_ != 0) loop_.CancelTimer(accept_pause_timer_);
  accept_pause_timer_ = 0;
  if (listen_retry_timer_ != 0) loop_.CancelTimer(listen_retry_timer_);
  listen_retry_timer_ = 0;
  listener_.reset();
  host_.SetStatusPaneText(2, std::to_string(port_));
  if (int error = Listen(); error != 0) {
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
    const std::string said = listen_error_;
    if (Listen() != 0) {
      // Said once per reason, not every few seconds.
      if (listen_error_ != said) NoticeListenFailed();
      ScheduleListenRetry();
      return;
    }
    OnListening();
  });
}

bool SessionServer::StopServer() {
  if (!listener_) return true;
  EventScope scope(*this);
  UnwatchListener(listener_.get());
  listener_.reset();
  StopTls();
  if (accept_pause_timer_ != 0) loop_.CancelTimer(accept_pause_timer_);
  accept_pause_timer_ = 0;
  if (listen_retry_timer_ != 0) loop_.CancelTimer(listen_retry_timer_);
  listen_retry_timer_ = 0;
  listen_error_.clear();
  if (idle_timer_ != 0) loop_.CancelTimer(idle_timer_);
  idle_timer_ = 0;
  if (sweep_turn_timer_ != 0) loop_.CancelTimer(sweep_turn_timer_);
  sweep_turn_timer_ = 0;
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

void SessionServer::AcceptClient(const ListeningSocket& listener, int listen_fd, bool tls) {
  EventScope scope(*this);
  for (int i = 0; i < kMaxAcceptsPerEvent && listener.listening(); ++i) {
    int error = 0;
    Socket socket = AcceptTcp(listen_fd, &error);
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

void SessionServer::HeardAcceptedFrame(ClientConnection& client) {
  rowless_.HeardFrom(&client, Now());
}

void SessionServer::PauseAccepting() {
  if (accept_pause_timer_ != 0 || !listening()) return;
  for (int fd : listener_->fds()) loop_.Modify(fd, 0);
  if (tls_listening()) {
    for (int fd : tls_listener_->fds()) loop_.Modify(fd, 0);
  }
  accept_pause_timer_ = loop_.AddTimer(kAcceptPause, false, [this] {
    accept_pause_timer_ = 0;
    if (listening()) {
      for (int fd : listener_->fds()) loop_.Modify(fd, EPOLLIN);
    }
    if (tls_listening()) {
      for (int fd : tls_listener_->fds()) loop_.Modify(fd, EPOLLIN);
    }
  });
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
      OnClientClosed(client, ClosedReason(result.sys_error));
      return;
    case ReceiveStatus::kInvalid:
      CancelFrameDeadline(client);
      OnInvalidFrame(client, FrameErrorText(result.error));
      break;
    case ReceiveStatus::kFrame:
      CancelFrameDeadline(client);
      rowless_.EndInvalidRun(&client);
      Dispatch(client);
      break;
  }
  if (client.open() && client.rest_timer == 0 && client.key_job == 0 && client.has_buffered()) {
    ReadBufferedLater(client);
  }
}

void SessionServer::Dispatch(ClientConnection& client) {
  const bool legacy = LoadLe32(frame_.data() + kCodeOffset) < kFirstCommandSetCode;
  FrameHandler* handler = CountRequest(legacy);
  const auto started = std::chrono::steady_clock::now();
  if (key_ != nullptr) {
    if (HandToKey(client, legacy, started)) return;
    handler = key_->services().no_key_family(legacy ? Family::kLegacy : Family::kCommandSet);
  }
  if (handler == nullptr) return;
  dispatching_ = &client;
  ConnectionSession session(*this, client, frame_);
  handler->Handle(session);
  RecordRequestDuration(legacy, started);
  dispatching_ = nullptr;
  if (client.open() && client.send_failed) OnClientClosed(client, kCloseSendFailed);
}

bool SessionServer::HandToKey(ClientConnection& client, bool legacy,
                              std::chrono::steady_clock::time_point started) {
  const CommandRow* row = FindCommandRow(LoadLeI32(frame_.data() + kCodeOffset));
  if (row == nullptr || *row->device_calls == '\0' || !key_->answering()) return false;
  ConnectionSession session(*this, client, frame_);
  KeySideSession::LoopState state;
  if (row->session != SessionRule::kNone) {
    if (const SessionRecord* record = session.RenewSession(); record != nullptr) {
      state.record = *record;
    } else if (row->session == SessionRule::kRequired) {
      return false;  // dropped unanswered, on the loop
    }
  }
  // LOGIN and VERIFY present credentials: the guard decides here, on the
  // loop. What it refuses is answered here too, as the key's refusal, by the
  // same handler run without a key step.
  if (row->session != SessionRule::kRequired) {
    state.may_ask_key = row->session == SessionRule::kNone
                            ? session.MayAskKeyAs(LoginClientName(frame_))
                            : session.MayAskKey({});
  }
  state.session_count = rows_.Count();
  FrameHandler* handler = key_->services().family(row->family);
  if (!state.may_ask_key) {
    KeySideSession refused(frame_, std::move(state));
    handler->Handle(refused);
    dispatching_ = &client;
    refused.Replay(session);
    dispatching_ = nullptr;
    RecordRequestDuration(legacy, started);
    if (client.open() && client.send_failed) OnClientClosed(client, kCloseSendFailed);
    return true;
  }
  auto request = std::make_shared<KeySideSession>(frame_, std::move(state));
  ClientConnection* raw = &client;
  client.key_job = key_->thread().Submit([request, handler] { handler->Handle(*request); },
                                         [this, request, raw, legacy, started] {
                                           raw->key_job = 0;
                                           RecordRequestDuration(legacy, started);
                                           FinishKeyRequest(*raw, *request);
                                         });
  loop_.Modify(client.fd(), 0);  // not read until answered
  // Waiting on the key is not silence: it is never the one closed to make room.
  rowless_.Hold(&client);
  return true;
}

void SessionServer::FinishKeyRequest(ClientConnection& client, const KeySideSession& request) {
  EventScope scope(*this);
  key_->AfterJob();
  if (!client.open()) return;
  rowless_.Resume(&client);
  dispatching_ = &client;
  ConnectionSession session(*this, client, frame_);
  request.Replay(session);
  dispatching_ = nullptr;
  if (!client.open()) return;
  if (client.send_failed) {
    OnClientClosed(client, kCloseSendFailed);
    return;
  }
  if (client.rest_timer == 0) ResumeReading(client);
}

void SessionServer::RecordRequestDuration(bool legacy,
                                          std::chrono::steady_clock::time_point started) {
  request_durations_[static_cast<size_t>(legacy ? RequestFamily::kLegacy
                                                : RequestFamily::kCommandSet)]
      .Record(std::chrono::steady_clock::now() - started);
}

FrameHandler* SessionServer::CountRequest(bool legacy) {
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
  if (client.key_job != 0) {
    // Not started: dropped; in progress: it finishes on the key, unanswered.
    key_->thread().Cancel(client.key_job);
    client.key_job = 0;
  }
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
