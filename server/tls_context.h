// The server's TLS setup: the certificate, its private key and, when client
// certificates are required, the CAs they must chain to. Read from PEM files
// at each start of the server (a restart or reload reads them anew); TLS 1.3
// only. Owned by the SessionServer from a start to the next stop; every
// TlsSession it made holds a reference on the underlying context, so a
// session outlives a reload safely.
#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace vt {

struct TlsFiles {
  std::string certificate;  // PEM chain, the server's own certificate first
  std::string private_key;  // PEM; refused when others may read it
  std::string client_ca;    // PEM; empty: no client certificate asked for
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

 private:
  TlsContext() = default;
  ssl_ctx_st* context_ = nullptr;
  bool requires_client_certificate_ = false;
};

}  // namespace vt
