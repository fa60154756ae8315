// The session server's TLS port: opening it from the settings, turning the
// clear port away under TlsOnly, and driving each connection's handshake on
// the loop. Once a handshake is done the connection is read and answered
// exactly as a clear one (session_server.cc); only its bytes pass through
// the TLS session.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/settings_catalogue.h"
#include "server/client_connection.h"
#include "server/listening_socket.h"
#include "server/session_server.h"
#include "server/tls_context.h"
#include "server/tls_session.h"

namespace vt {
namespace {

constexpr int kTlsListenBacklog = SOMAXCONN;
constexpr char kHandshakeTimeout[] = "handshake timed out";

}  // namespace

bool SessionServer::tls_listening() const { return tls_listener_ && tls_listener_->listening(); }

uint16_t SessionServer::tls_bound_port() const {
  return tls_listener_ ? tls_listener_->bound_port() : 0;
}

bool SessionServer::tls_requires_client_certificate() const {
  return tls_context_ && tls_context_->requires_client_certificate();
}

void SessionServer::StartTls() {
  tls_error_.clear();
  tls_only_ = ReadNumberSetting(settings_, setting::kTlsOnly) != 0;
  const uint32_t port = ReadNumberSetting(settings_, setting::kTlsPort);
  if (port == 0) return;
  auto fail = [this](std::string why) {
    tls_error_ = std::move(why);
    tls_listener_.reset();
    tls_context_.reset();
    Notice({.kind = ServerEvent::Kind::kTlsFailed, .detail = tls_error_});
  };
  TlsFiles files{settings_.ReadText(setting::kTlsCertificate.name).value_or(""),
                 settings_.ReadText(setting::kTlsPrivateKey.name).value_or(""),
                 settings_.ReadText(setting::kTlsClientCa.name).value_or("")};
  std::string error;
  tls_context_ = TlsContext::Load(files, &error);
  if (!tls_context_) return fail(error);
  tls_listener_ = std::make_unique<ListeningSocket>();
  std::string failed;
  int listen_error = tls_listener_->Create(listen_addresses_, static_cast<uint16_t>(port), &failed);
  if (listen_error == 0) listen_error = tls_listener_->Listen(kTlsListenBacklog);
  if (listen_error == 0 && !WatchListener(*tls_listener_, true)) {
    listen_error = errno != 0 ? errno : ENOMEM;
    tls_listener_.reset();
  }
  if (listen_error != 0) {
    return fail("TlsPort " + std::to_string(port) + ": " + ListenErrorText(listen_error, failed));
  }
  Notice({.kind = ServerEvent::Kind::kTlsStarted,
          .peer_port = tls_listener_->bound_port(),
          .detail = tls_context_->requires_client_certificate()
                        ? "client certificates required"
                        : "no client certificate asked for"});
}

void SessionServer::StopTls() {
  UnwatchListener(tls_listener_.get());
  tls_listener_.reset();
  // Sessions made from the context keep it alive as long as they need it.
  tls_context_.reset();
  tls_error_.clear();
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
