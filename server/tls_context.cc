#include "server/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vt {
namespace {

std::string SslReason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "not a usable PEM file";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "not a usable PEM file";
}

// The key is a secret: a file that others may read (or write) is refused
// rather than used, so the mistake is seen before the key is copied.
bool KeyFileIsPrivate(const std::string& path, std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    *error = "TlsPrivateKey " + path + ": " + std::strerror(errno);
    return false;
  }
  if ((info.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    *error = "TlsPrivateKey " + path +
             ": the key file is readable by others; allow the owner (and its group) "
             "only, e.g. chmod 600";
    return false;
  }
  return true;
}

}  // namespace

bool TlsContext::LoadClientRules(const TlsFiles& files, TlsContext& tls, std::string* error) {
  if (files.client_ca.empty()) {
    if (files.client_crl.empty() && files.client_allow.empty()) return true;
    *error = std::string(files.client_crl.empty() ? "TlsClientAllow" : "TlsClientCrl") +
             " is set but TlsClientCa is not: no client certificate would be asked for";
    return false;
  }
  if (!files.client_crl.empty()) {
    tls.crl_next_update_ =
        LoadRevocationLists(SSL_CTX_get_cert_store(tls.context_), files.client_crl, error);
    if (!tls.crl_next_update_) return false;
  }
  if (!files.client_allow.empty()) {
    std::optional<FingerprintSet> allowed = LoadAllowedFingerprints(files.client_allow, error);
    if (!allowed) return false;
    tls.allowed_ = std::make_shared<const FingerprintSet>(std::move(*allowed));
  }
  return true;
}

TlsContext::~TlsContext() {
  if (context_ != nullptr) SSL_CTX_free(context_);
}

std::unique_ptr<TlsContext> TlsContext::Load(const TlsFiles& files, std::string* error) {
  if (files.certificate.empty() || files.private_key.empty()) {
    *error = "TlsPort is set but TlsCertificate or TlsPrivateKey is not";
    return nullptr;
  }
  if (!KeyFileIsPrivate(files.private_key, error)) return nullptr;
  std::unique_ptr<TlsContext> tls(new TlsContext());
  ERR_clear_error();
  tls->context_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX* context = tls->context_;
  if (context == nullptr) {
    *error = "cannot set up TLS: " + SslReason();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  // No resumption: a session ticket would be one more record written after
  // the handshake, and clients hold one connection for a long time.
  SSL_CTX_set_num_tickets(context, 0);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  // A session's record buffers (about 17 kB each way) are given back while
  // it has nothing to read or send: clients sit idle most of the time, and
  // thousands of idle sessions would otherwise hold them all.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_use_certificate_chain_file(context, files.certificate.c_str()) != 1) {
    *error = "TlsCertificate " + files.certificate + ": " + SslReason();
    return nullptr;
  }
  tls->certificate_not_after_ = UnixTimeOf(X509_get0_notAfter(SSL_CTX_get0_certificate(context)));
  if (SSL_CTX_use_PrivateKey_file(context, files.private_key.c_str(), SSL_FILETYPE_PEM) != 1) {
    *error = "TlsPrivateKey " + files.private_key + ": " + SslReason();
    return nullptr;
  }
  if (SSL_CTX_check_private_key(context) != 1) {
    *error = "TlsPrivateKey " + files.private_key + ": does not match TlsCertificate";
    ERR_clear_error();
    return nullptr;
  }
  if (!files.client_ca.empty()) {
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.client_ca.c_str());
    if (names == nullptr ||
        SSL_CTX_load_verify_locations(context, files.client_ca.c_str(), nullptr) != 1) {
      if (names != nullptr) sk_X509_NAME_pop_free(names, X509_NAME_free);
      *error = "TlsClientCa " + files.client_ca + ": " + SslReason();
      return nullptr;
    }
    SSL_CTX_set_client_CA_list(context, names);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    tls->requires_client_certificate_ = true;
  }
  if (!LoadClientRules(files, *tls, error)) return nullptr;
  return tls;
}

}  // namespace vt
