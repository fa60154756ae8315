// One connection's TLS session on the server: the handshake (libssl's),
// then records in and out (TlsRecords, once libssl is let go), all over the
// connection's non-blocking descriptor. Owned by its ClientConnection; it
// never owns the descriptor.
//
// Reads and writes behave as recv and send on a non-blocking socket do
// (bytes, 0 at the end of the stream, -1 with EAGAIN when the record layer
// needs more from the peer), so the frame reader treats both alike. One
// difference remains: a record may hold more than a read takes, and those
// bytes wait here, not in the kernel, so the descriptor does not show them
// (Buffered()).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/tls_context.h"
#include "server/tls_records.h"

struct ssl_st;

namespace vt {

class TlsContext;

enum class HandshakeStep { kDone, kWantRead, kWantWrite, kFailed };

class TlsSession {
 public:
  TlsSession(const TlsContext& context, int fd);
  // A session whose handshake was made elsewhere, its records already
  // keyed: the fuzz target's, which makes many from one handshake.
  TlsSession(std::unique_ptr<TlsRecords> records, int fd);
  ~TlsSession();
  // Where a handshake leaves its traffic secrets: the SSL object's extra
  // data at this index, a TrafficSecrets.
  static int TrafficSecretsIndex();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // One step of the handshake; never waits. On kFailed, failure() says why.
  HandshakeStep Handshake();
  bool established() const { return established_; }
  // Why the handshake failed, in the metrics' words ("not TLS", "TLS version
  // refused", "no client certificate", "client certificate not verified",
  // "client certificate revoked", "client certificate not allowed",
  // "closed by the client", "handshake error", ...).
  const std::string& failure() const { return failure_; }

  ssize_t Receive(uint8_t* out, size_t size, int* error);
  // Why the last Receive failed in TLS's own terms, in words for the log
  // ("closed without a TLS close"); null when it did not.
  const char* closed_why() const;
  ssize_t Send(const uint8_t* data, size_t size, int* error);
  // Bytes already deciphered and not yet read.
  bool Buffered() const;
  // Sends the close notice if it fits now; never waits for the peer's.
  void Shutdown();

  // The verified client certificate's subject ("CN=client-one,O=Site") and
  // its SHA-256 fingerprint (hex); empty without a client certificate.
  const std::string& peer_subject() const { return peer_subject_; }
  const std::string& peer_fingerprint() const { return peer_fingerprint_; }
  // Whether TlsClientAllow, as the context held it when this session was
  // made, lets the certificate with this fingerprint in.
  bool Allows(const std::string& fingerprint) const;
  // Why `context` (files read again) would refuse this session's client
  // certificate now, in the handshake failures' words; null when it would
  // let it in, or when the session has no client certificate.
  const char* RefusedBy(const TlsContext& context) const;

 private:
  HandshakeStep TakeOver();
  void NoteFailure(int ssl_error);
  void TakePeerCertificate();

  ssl_st* ssl_ = nullptr;                    // until the handshake is over
  std::unique_ptr<TrafficSecrets> secrets_;  // filled by the handshake
  std::unique_ptr<TlsRecords> records_;      // after it
  int fd_;
  std::shared_ptr<const FingerprintSet> allowed_;  // null: every certificate of the CA
  bool established_ = false;
  std::string failure_;
  std::string peer_subject_;
  std::string peer_fingerprint_;
  // The client's certificate, then the rest of the chain it sent (DER), for
  // checking it again at a reload; empty without a client certificate.
  std::vector<std::string> peer_chain_;
};

}  // namespace vt
