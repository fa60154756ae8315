// TLS on a client's connection (libssl, TLS 1.3 only). A ClientSocket that
// was asked for TLS owns one ClientTls from the handshake to the close; the
// socket's descriptor stays non-blocking, so every step here returns what the
// record layer wants next and the socket waits for it with its deadline.
//
// The server's certificate must verify against the CA file given (else the
// system's trusted CAs) and name the server: the name given, else the host
// the client connected to. A server that does not verify is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

namespace vt {

struct ClientTlsOptions {
  bool enabled = false;
  std::string ca_file;      // PEM; empty: the system's trusted CAs
  std::string cert_file;    // PEM client certificate; empty: none
  std::string key_file;     // PEM private key of cert_file; empty: in cert_file
  std::string server_name;  // the name the certificate must carry; empty: the host
};

// What a TLS step needs before it can go on.
enum class TlsWant { kDone, kRead, kWrite, kClosed, kError };

class ClientTls {
 public:
  ClientTls() = default;
  ~ClientTls();
  ClientTls(const ClientTls&) = delete;
  ClientTls& operator=(const ClientTls&) = delete;

  // Sets up the context and session over `fd` for `host`. False with *error.
  bool Begin(int fd, const std::string& host, const ClientTlsOptions& options, std::string* error);
  // One step of the handshake; on kError *error says why (a certificate that
  // does not verify names the reason).
  TlsWant Handshake(std::string* error);
  // One read of at least a byte into `out` (*got set on kDone).
  TlsWant Read(std::span<uint8_t> out, size_t* got);
  // One write of part of `bytes` (*put set on kDone).
  TlsWant Write(std::span<const uint8_t> bytes, size_t* put);
  // Sends the close notice once, without waiting for the peer's.
  void Shutdown();

 private:
  TlsWant Want(int rc);
  ssl_ctx_st* context_ = nullptr;
  ssl_st* session_ = nullptr;
};

}  // namespace vt
