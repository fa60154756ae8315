// Both ends of one TLS connection in this process, over a socket pair: the
// server's end as the session server holds it (a ClientConnection with its
// TlsSession) and a plain libssl client, or after the handshake a client of
// records made here. No loop and no port: each side is turned by hand.
#pragma once

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "platform/ip_address.h"
#include "platform/socket.h"
#include "server/client_connection.h"
#include "server/tls_context.h"
#include "server/tls_records.h"
#include "server/tls_session.h"

namespace vt::test {

struct TlsPair {
  std::unique_ptr<ClientConnection> server;
  SSL* client = nullptr;
  int client_fd = -1;

  TrafficSecrets client_secrets;  // what the client's handshake derived

  TlsPair(const TlsContext& context, SSL_CTX* client_context) {
    SSL_CTX_set_keylog_callback(client_context, [](const SSL* ssl, const char* line) {
      auto* secrets =
          static_cast<TrafficSecrets*>(SSL_get_ex_data(ssl, TlsSession::TrafficSecretsIndex()));
      if (secrets != nullptr) secrets->Take(line);
    });
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return;
    server = std::make_unique<ClientConnection>(Socket(fds[0]), IpAddress::FromIpv4(0x7f000001), 1);
    server->BeginTls(std::make_unique<TlsSession>(context, fds[0]));
    client_fd = fds[1];
    client = SSL_new(client_context);
    SSL_set_fd(client, client_fd);
    SSL_set_connect_state(client);
    SSL_set_ex_data(client, TlsSession::TrafficSecretsIndex(), &client_secrets);
  }
  ~TlsPair() {
    if (client != nullptr) SSL_free(client);
    if (client_fd >= 0) close(client_fd);
  }
  TlsPair(const TlsPair&) = delete;
  TlsPair& operator=(const TlsPair&) = delete;

  // Turns both handshakes until both are done; false when one fails.
  bool Establish() {
    if (!server) return false;
    for (int turn = 0; turn < 100; ++turn) {
      const int rc = SSL_do_handshake(client);
      const HandshakeStep step = server->tls()->Handshake();
      if (step == HandshakeStep::kFailed) return false;
      if (rc == 1 && step == HandshakeStep::kDone) return true;
    }
    return false;
  }

  // After the handshake: the client's end as records of this project's own,
  // its secrets the other way round (it writes with the client's), so that
  // it can send any record at all; libssl's client is let go.
  std::unique_ptr<TlsRecords> TakeClientOver() {
    suite = SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(client));
    SSL_free(client);
    client = nullptr;
    return TlsRecords::Start(suite, Swapped(client_secrets));
  }
  uint16_t suite = 0;  // the handshake's, once the client is taken over

  // The same secrets as the other end uses them: each side reads with what
  // the other writes with.
  static TrafficSecrets Swapped(const TrafficSecrets& secrets) {
    TrafficSecrets swapped;
    std::copy(std::begin(secrets.client), std::end(secrets.client), swapped.server);
    std::copy(std::begin(secrets.server), std::end(secrets.server), swapped.client);
    swapped.server_size = secrets.client_size;
    swapped.client_size = secrets.server_size;
    return swapped;
  }
};

}  // namespace vt::test
