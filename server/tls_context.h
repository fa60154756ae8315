// The server's TLS setup: the certificate, its private key and, when client
// certificates are required, the CAs they must chain to, the revocation list
// they are checked against and the list of those allowed in (the client
// rules below). Read from files at each start of the server (a restart or
// reload reads them anew); TLS 1.3 only. Owned by the SessionServer from a
// start to the next stop; every TlsSession it made holds a reference on the
// underlying context, so a session outlives a reload safely.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct ssl_ctx_st;
struct x509_store_st;
struct asn1_string_st;

namespace vt {

// Who among the clients whose certificates chain to TlsClientCa may still
// come in: a revocation list (TlsClientCrl) that every handshake is checked
// against, and a list of allowed certificates (TlsClientAllow) that, when
// set, narrows them to those named. Both are read with the other TLS files at
// each start and reload, so a client is shut out by editing a file and
// reloading, without a new CA.
//
// SHA-256 fingerprints as 64 lower-case hex digits, without colons.
using FingerprintSet = std::set<std::string>;

// One line of an allow file as a fingerprint: hex digits with or without
// colons, in either case, alone or as `openssl x509 -fingerprint -sha256`
// prints it ("sha256 Fingerprint=AB:CD:..."); text after '#' is a comment.
// Nothing for a line that is blank or only a comment; *error says why a line
// is not a fingerprint.
std::optional<std::string> ParseFingerprintLine(std::string_view line, std::string* error);

// Every fingerprint of the file at `path`; nothing, with *error naming the
// file and the line, when it cannot be read or a line is not a fingerprint.
std::optional<FingerprintSet> LoadAllowedFingerprints(const std::string& path, std::string* error);

// Adds the revocation lists of the file at `path` (PEM, one or more; or one
// in DER) to `store` and turns on the check of each client certificate
// against them. Each list must be signed by a CA already in `store`: one
// from another CA would refuse every client. Returns the earliest of their
// next updates (Unix time; INT64_MAX when none gives one), or nothing with
// *error.
std::optional<int64_t> LoadRevocationLists(x509_store_st* store, const std::string& path,
                                           std::string* error);

// An ASN.1 time as Unix time; INT64_MAX for none.
int64_t UnixTimeOf(const asn1_string_st* time);

// How a revocation list stands at `now`, judged as the handshakes judge it:
// past its next update every client certificate is refused.
enum class CrlState { kCurrent, kDueSoon, kPast };
inline constexpr int64_t kCrlWarningSeconds = 7 * 24 * 3600;
CrlState JudgeCrl(int64_t next_update, int64_t now);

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
