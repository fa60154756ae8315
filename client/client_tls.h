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

#include "client/tls_failure.h"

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
  // Why the handshake, or a read or write after it, failed (kNone while
  // nothing failed, or when the peer merely closed after talking).
  TlsFailure failure() const { return failure_; }
  // Called by libssl when the server asks for a client certificate we lack.
  void NoteCertificateAsked() { certificate_asked_ = true; }

 private:
  TlsWant Want(int rc);
  // Names the cause of a failed read or write from the queued error.
  void NoteFailure(TlsWant want);
  ssl_ctx_st* context_ = nullptr;
  ssl_st* session_ = nullptr;
  TlsFailure failure_ = TlsFailure::kNone;
  bool certificate_asked_ = false;
  bool data_seen_ = false;  // application data came: later closes are ordinary
};

}  // namespace vt
