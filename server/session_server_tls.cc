// The session server's TLS port: opening it from the settings, turning the
// clear port away under TlsOnly, and driving each connection's handshake on
// the loop. Once a handshake is done the connection is read and answered
// exactly as a clear one (session_server.cc); only its bytes pass through
// the TLS session.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/settings_catalogue.h"
#include "platform/utc_text.h"
#include "server/client_connection.h"
#include "server/listening_socket.h"
#include "server/session_server.h"
#include "server/tls_context.h"
#include "server/tls_session.h"

namespace vt {
namespace {

constexpr int kTlsListenBacklog = SOMAXCONN;
constexpr char kHandshakeTimeout[] = "handshake timed out";

TlsFiles ReadTlsFiles(const SettingsStore& settings) {
  return {settings.ReadText(setting::kTlsCertificate.name).value_or(""),
          settings.ReadText(setting::kTlsPrivateKey.name).value_or(""),
          settings.ReadText(setting::kTlsClientCa.name).value_or(""),
          settings.ReadText(setting::kTlsClientCrl.name).value_or(""),
          settings.ReadText(setting::kTlsClientAllow.name).value_or("")};
}

std::string ClientCertificateText(const TlsContext& context) {
  if (!context.requires_client_certificate()) return "no client certificate asked for";
  std::string text = "client certificates required";
  if (const auto next_update = context.crl_next_update()) {
    text += *next_update == std::numeric_limits<int64_t>::max()
                ? ", revocation list without a next update"
                : ", revocation list until " + UtcText(*next_update);
  }
  if (const auto& allowed = context.allowed_clients()) {
    text += ", " + std::to_string(allowed->size()) + " certificates allowed (TlsClientAllow)";
  }
  return text;
}

}  // namespace

bool SessionServer::tls_listening() const { return tls_listener_ && tls_listener_->listening(); }

uint16_t SessionServer::tls_bound_port() const {
  return tls_listener_ ? tls_listener_->bound_port() : 0;
}

bool SessionServer::tls_requires_client_certificate() const {
  return tls_context_ && tls_context_->requires_client_certificate();
}

std::optional<int64_t> SessionServer::tls_crl_next_update() const {
  return tls_context_ ? tls_context_->crl_next_update() : std::nullopt;
}

void SessionServer::WatchTlsCrl() {
  if (tls_crl_timer_ != 0) loop_.CancelTimer(tls_crl_timer_);
  tls_crl_timer_ = 0;
  if (auto notice = tls_crl_watch_.Read(tls_crl_next_update(), Now())) Notice(*notice);
  if (!tls_crl_next_update()) return;
  tls_crl_timer_ = loop_.AddTimer(std::chrono::seconds(kCrlWatchIntervalSeconds), true, [this] {
    if (auto notice = tls_crl_watch_.Check(Now())) Notice(*notice);
  });
}

std::unique_ptr<ListeningSocket> SessionServer::OpenTlsListener(uint32_t port, std::string* error) {
  auto listener = std::make_unique<ListeningSocket>();
  std::string failed;
  int listen_error = listener->Create(listen_addresses_, static_cast<uint16_t>(port), &failed);
  if (listen_error == 0) listen_error = listener->Listen(kTlsListenBacklog);
  if (listen_error == 0 && !WatchListener(*listener, true)) {
    listen_error = errno != 0 ? errno : ENOMEM;
  }
  if (listen_error == 0) return listener;
  *error = "TlsPort " + std::to_string(port) + ": " + ListenErrorText(listen_error, failed);
  return nullptr;
}

void SessionServer::StartTls() {
  tls_error_.clear();
  tls_only_ = ReadNumberSetting(settings_, setting::kTlsOnly) != 0;
  const uint32_t port = ReadNumberSetting(settings_, setting::kTlsPort);
  if (port == 0) return;
  std::string error;
  tls_context_ = TlsContext::Load(ReadTlsFiles(settings_), &error);
  if (tls_context_) tls_listener_ = OpenTlsListener(port, &error);
  if (!tls_listener_) {
    tls_error_ = std::move(error);
    tls_context_.reset();
    Notice({.kind = ServerEvent::Kind::kTlsFailed, .detail = tls_error_});
    return;
  }
  tls_port_ = port;
  Notice({.kind = ServerEvent::Kind::kTlsStarted,
          .peer_port = tls_listener_->bound_port(),
          .detail = ClientCertificateText(*tls_context_)});
  WatchTlsCrl();
}

void SessionServer::StopTls() {
  UnwatchListener(tls_listener_.get());
  tls_listener_.reset();
  // Sessions made from the context keep it alive as long as they need it.
  tls_context_.reset();
  tls_error_.clear();
  WatchTlsCrl();
}

std::string SessionServer::CloseRefusedTlsClients() {
  if (!tls_context_) return {};
  std::vector<std::pair<ClientConnection*, const char*>> refused;
  for (const auto& [key, client] : connections_) {
    if (!client->open() || client->tls() == nullptr) continue;
    if (const char* why = client->tls()->RefusedBy(*tls_context_)) {
      refused.emplace_back(client.get(), why);
    }
  }
  for (const auto& [client, why] : refused) OnClientClosed(*client, {SessionEnd::kDisconnect, why});
  if (refused.empty()) return {};
  return "; " + std::to_string(refused.size()) +
         " TLS connections closed (client certificate refused now)";
}

std::string SessionServer::ReloadTls(bool addresses_changed) {
  const uint32_t port = ReadNumberSetting(settings_, setting::kTlsPort);
  if (!tls_listening() || port == 0 || addresses_changed) {
    // Not open (off, or it failed), or to listen elsewhere: opened as at a
    // start. Open: closed, its sessions kept, each with the context it was
    // made from.
    const bool was_open = tls_listening();
    StopTls();
    StartTls();
    if (port == 0) return was_open ? "; TLS port closed, TLS sessions kept" : "";
    return tls_listening() ? "; TLS listening on port " + std::to_string(tls_bound_port()) +
                                 CloseRefusedTlsClients()
                           : "; TLS port not opened: " + tls_error_;
  }
  tls_only_ = ReadNumberSetting(settings_, setting::kTlsOnly) != 0;
  // Files that do not load, or a port that cannot be listened on, leave the
  // TLS port as it was: a renewal gone wrong must not take it down.
  std::string error;
  std::unique_ptr<TlsContext> context = TlsContext::Load(ReadTlsFiles(settings_), &error);
  std::unique_ptr<ListeningSocket> listener;
  if (context && port != tls_port_) listener = OpenTlsListener(port, &error);
  if (!context || (port != tls_port_ && !listener)) {
    Notice({.kind = ServerEvent::Kind::kTlsKept, .peer_port = tls_bound_port(), .detail = error});
    return "; TLS unchanged on port " + std::to_string(tls_bound_port()) + ": " + error;
  }
  // Open sessions keep the context they were made from; new handshakes get this one.
  tls_context_ = std::move(context);
  if (listener) {
    UnwatchListener(tls_listener_.get());
    tls_listener_ = std::move(listener);
    tls_port_ = port;
  }
  Notice({.kind = ServerEvent::Kind::kTlsStarted,
          .peer_port = tls_listener_->bound_port(),
          .detail = "files read again, " + ClientCertificateText(*tls_context_)});
  WatchTlsCrl();
  return "; TLS files read again, listening on port " + std::to_string(tls_bound_port()) +
         CloseRefusedTlsClients();
}

bool SessionServer::ClearPortRefuses(const IpAddress& address) const {
  if (!tls_only_) return false;
  return !access_guard_.guard().Exempt(address);
}

void SessionServer::BeginHandshake(ClientConnection& client) {
  client.BeginTls(std::make_unique<TlsSession>(*tls_context_, client.fd()));
  ClientConnection* raw = &client;
  client.deadline_timer = loop_.AddTimer(kTlsHandshakeDeadline, false, [this, raw] {
    raw->deadline_timer = 0;
    EventScope scope(*this);
    OnHandshakeFailed(*raw, kHandshakeTimeout);
  });
  // The ClientHello is usually there already.
  ContinueHandshake(client);
}

void SessionServer::ContinueHandshake(ClientConnection& client) {
  switch (client.tls()->Handshake()) {
    case HandshakeStep::kWantRead:
      loop_.Modify(client.fd(), EPOLLIN);
      return;
    case HandshakeStep::kWantWrite:
      loop_.Modify(client.fd(), EPOLLOUT);
      return;
    case HandshakeStep::kFailed:
      OnHandshakeFailed(client, client.tls()->failure());
      return;
    case HandshakeStep::kDone:
      break;
  }
  CancelFrameDeadline(client);
  ++counters_.tls_handshakes;
  loop_.Modify(client.fd(), EPOLLIN);
  Notice({.kind = ServerEvent::Kind::kTlsEstablished,
          .address = client.address().Text(),
          .peer_port = client.peer_port(),
          .detail = client.tls()->peer_subject()});
  if (client.has_buffered()) ReadBufferedLater(client);
}

void SessionServer::OnHandshakeFailed(ClientConnection& client, const std::string& reason) {
  ++counters_.tls_handshake_failures[reason];
  CloseConnection(client, ("TLS handshake failed: " + reason).c_str());
}

void SessionServer::ResumeReading(ClientConnection& client) {
  // A request with the key is answered first; its answer resumes reading.
  if (!client.open() || client.key_job != 0) return;
  loop_.Modify(client.fd(), EPOLLIN);
  if (client.has_buffered()) ReadBufferedLater(client);
}

void SessionServer::ReadBufferedLater(ClientConnection& client) {
  if (client.buffered_timer != 0) return;
  ClientConnection* raw = &client;
  client.buffered_timer = loop_.AddTimer(std::chrono::milliseconds(0), false, [this, raw] {
    raw->buffered_timer = 0;
    if (raw->open() && raw->rest_timer == 0 && raw->key_job == 0) ReadRequest(*raw);
  });
}

}  // namespace vt
