// The server's TLS setup: the certificate, its private key and, when client
// certificates are required, the CAs they must chain to, the revocation list
// they are checked against and the list of those allowed in (see
// tls_client_rules.h). Read from files
// at each start of the server (a restart or reload reads them anew); TLS 1.3
// only. Owned by the SessionServer from a start to the next stop; every
// TlsSession it made holds a reference on the underlying context, so a
// session outlives a reload safely.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/tls_client_rules.h"

struct ssl_ctx_st;

namespace vt {

struct TlsFiles {
  std::string certificate;  // PEM chain, the server's own certificate first
  std::string private_key;  // PEM; refused when others may read it
  std::string client_ca;    // PEM; empty: no client certificate asked for
  std::string client_crl;   // PEM or DER; empty: none (needs client_ca)
  std::string
      client_allow;  // fingerprints; empty: every certificate of client_ca (needs client_ca)
};

class TlsContext {
 public:
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Nothing, with *error saying which file and why, when a file is missing,
  // unreadable, not PEM, the key does not match the certificate, or the key
  // file is readable by others.
  static std::unique_ptr<TlsContext> Load(const TlsFiles& files, std::string* error);

  ssl_ctx_st* get() const { return context_; }
  bool requires_client_certificate() const { return requires_client_certificate_; }
  // The certificates let in, when TlsClientAllow is set; null: every one
  // that chains to the CA. Shared with each session made from this context,
  // which checks against it during its handshake, after a reload too.
  const std::shared_ptr<const FingerprintSet>& allowed_clients() const { return allowed_; }
  // The earliest next update of TlsClientCrl's lists (Unix time); nothing
  // without a revocation list.
  std::optional<int64_t> crl_next_update() const { return crl_next_update_; }
  // The server certificate's notAfter (Unix time).
  int64_t certificate_not_after() const { return certificate_not_after_; }

 private:
  TlsContext() = default;
  // TlsClientCrl and TlsClientAllow, which narrow what TlsClientCa lets in.
  static bool LoadClientRules(const TlsFiles& files, TlsContext& tls, std::string* error);
  ssl_ctx_st* context_ = nullptr;
  bool requires_client_certificate_ = false;
  std::shared_ptr<const FingerprintSet> allowed_;
  std::optional<int64_t> crl_next_update_;
  int64_t certificate_not_after_ = 0;
};

}  // namespace vt
