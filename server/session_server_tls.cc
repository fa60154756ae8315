// The session server's TLS connections: turning the clear port away under
// TlsOnly, and driving each connection's handshake on the loop (the TLS port
// itself is the listeners', listeners_tls.cc). Once a handshake is done the connection is read and
// answered exactly as a clear one (session_server.cc); only its bytes pass through the TLS session.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/settings_catalogue.h"
#include "server/client_connection.h"
#include "server/listening_socket.h"
#include "server/session_server.h"
#include "server/tls_context.h"
#include "server/tls_session.h"

namespace vt {
namespace {

// Used both in the close reason and as the key under which OnHandshakeFailed counts the failure,
// so rewording it starts a separate count.
constexpr char kHandshakeTimeout[] = "handshake timed out";

}  // namespace

// Empty both without a TLS context and with one that loaded no revocation list; WatchTlsCrl starts
// no timer in either case.
std::optional<int64_t> SessionServer::tls_crl_next_update() const {
  return tls_context() != nullptr ? tls_context()->crl_next_update() : std::nullopt;
}

// Can be called again after the TLS files change: the old timer is cancelled first, so one
// repeating timer at most is running. The first reading is judged at once and not only after the
// first interval.
void SessionServer::WatchTlsCrl() {
  if (tls_crl_timer_ != 0) loop_.CancelTimer(tls_crl_timer_);
  tls_crl_timer_ = 0;
  if (auto notice = tls_crl_watch_.Read(tls_crl_next_update(), Now())) Notice(*notice);
  if (!tls_crl_next_update()) return;
  tls_crl_timer_ = loop_.AddTimer(std::chrono::seconds(kCrlWatchIntervalSeconds), true, [this] {
    if (auto notice = tls_crl_watch_.Check(Now())) Notice(*notice);
  });
}

// Gives text to append to a longer message, hence the leading "; ", or an empty string when
// nothing was closed. Refused connections are gathered first and closed after the walk, so nothing
// OnClientClosed does to connections_ can upset the iteration.
std::string SessionServer::CloseRefusedTlsClients() {
  if (tls_context() == nullptr) return {};
  std::vector<std::pair<ClientConnection*, const char*>> refused;
  for (const auto& [key, client] : connections_) {
    if (!client->open() || client->tls() == nullptr) continue;
    if (const char* why = client->tls()->RefusedBy(*tls_context())) {
      refused.emplace_back(client.get(), why);
    }
  }
  for (const auto& [client, why] : refused) OnClientClosed(*client, {SessionEnd::kDisconnect, why});
  if (refused.empty()) return {};
  return "; " + std::to_string(refused.size()) +
         " TLS connections closed (client certificate refused now)";
}

bool SessionServer::ClearPortRefuses(const IpAddress& address) const {
  if (!listeners_.tls_only()) return false;
  return !access_guard_.guard().Exempt(address);
}

void SessionServer::BeginHandshake(ClientConnection& client) {
  client.BeginTls(std::make_unique<TlsSession>(*listeners_.tls_context(), client.fd()));
  ClientConnection* raw = &client;
  client.deadline_timer = loop_.AddTimer(kTlsHandshakeDeadline, false, [this, raw] {
    // The one-shot timer has fired; its id is cleared before the connection is closed so that no
    // later cancel acts on a spent id.
    raw->deadline_timer = 0;
    EventScope scope(*this);
    OnHandshakeFailed(*raw, kHandshakeTimeout);
  });
  // The ClientHello is usually there already.
  ContinueHandshake(client);
}

// Runs one step and waits for the readiness that step asked for; it is entered again for each such
// event until the handshake is done or failed. A failure closes the connection in here, so callers
// must not count on it being open afterwards.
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
  // The deadline set in BeginHandshake must not fire on an established connection, or it would be
  // closed as a timed-out handshake.
  CancelFrameDeadline(client);
  ++counters_.tls_handshakes;
  loop_.Modify(client.fd(), EPOLLIN);
  Notice({.kind = ServerEvent::Kind::kTlsEstablished,
          .address = client.address().Text(),
          .peer_port = client.peer_port(),
          .detail = client.tls()->peer_subject()});
  // Bytes already taken off the socket raise no new EPOLLIN, so a request that arrived along with
  // the end of the handshake would wait until the peer sent more.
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

// The zero delay makes the read start from the loop and not inside the caller. A nonzero
// buffered_timer means a read is already due, so repeated calls schedule one.
void SessionServer::ReadBufferedLater(ClientConnection& client) {
  if (client.buffered_timer != 0) return;
  ClientConnection* raw = &client;
  client.buffered_timer = loop_.AddTimer(std::chrono::milliseconds(0), false, [this, raw] {
    raw->buffered_timer = 0;
    // Checked again here because the connection may have closed, begun a rest or handed a request
    // to the key since the timer was set.
    if (raw->open() && raw->rest_timer == 0 && raw->key_job == 0) ReadRequest(*raw);
  });
}

}  // namespace vt
