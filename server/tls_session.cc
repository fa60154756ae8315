#include "server/tls_session.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>

#include "server/tls_context.h"

namespace vt {
namespace {

// The handshake failures an operator can act on, by libssl's reason code;
// the rest count as "handshake error".
struct FailureName {
  int reason;
  const char* text;
};
constexpr FailureName kFailures[] = {
    {SSL_R_WRONG_VERSION_NUMBER, "not TLS"},
    {SSL_R_HTTP_REQUEST, "not TLS"},
    {SSL_R_HTTPS_PROXY_REQUEST, "not TLS"},
    {SSL_R_PACKET_LENGTH_TOO_LONG, "not TLS"},
    {SSL_R_RECORD_LENGTH_MISMATCH, "not TLS"},
    {SSL_R_UNSUPPORTED_PROTOCOL, "TLS version refused"},
    {SSL_R_VERSION_TOO_LOW, "TLS version refused"},
    {SSL_R_NO_SHARED_CIPHER, "TLS version refused"},
    {SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE, "no client certificate"},
    {SSL_R_CERTIFICATE_VERIFY_FAILED, "client certificate not verified"},
};

// Why a client certificate was refused, by the verification's result; the
// rest count as "client certificate not verified".
struct VerifyName {
  long result;
  const char* text;
};
constexpr VerifyName kVerifyFailures[] = {
    {X509_V_ERR_CERT_REVOKED, "client certificate revoked"},
    {X509_V_ERR_CRL_HAS_EXPIRED, "revocation list past its next update"},
    {X509_V_ERR_CRL_NOT_YET_VALID, "revocation list not yet valid"},
    {X509_V_ERR_UNABLE_TO_GET_CRL, "no revocation list for the client's CA"},
    {X509_V_ERR_APPLICATION_VERIFICATION, "client certificate not allowed"},
};

const char* VerifyFailureText(long result) {
  for (const VerifyName& name : kVerifyFailures) {
    if (name.result == result) return name.text;
  }
  return "client certificate not verified";
}

std::string Sha256Hex(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &size) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// With TlsClientAllow set, a client certificate that chains to the CA (and
// is not revoked) must also be on the list: refused in the handshake, as a
// revoked one is, so the client learns it as a certificate refusal.
int VerifyAllowed(int chain_ok, X509_STORE_CTX* store) {
  if (chain_ok != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return chain_ok;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* session = static_cast<const TlsSession*>(SSL_get_app_data(ssl));
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  if (session != nullptr && cert != nullptr && session->Allows(Sha256Hex(cert))) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// libssl tells the secrets it derives through its key log; the two traffic
// secrets go to the session that asked for them, and no line is kept.
void KeepTrafficSecret(const SSL* ssl, const char* line) {
  auto* secrets =
      static_cast<TrafficSecrets*>(SSL_get_ex_data(ssl, TlsSession::TrafficSecretsIndex()));
  if (secrets != nullptr) secrets->Take(line);
}

}  // namespace

int TlsSession::TrafficSecretsIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

TlsSession::TlsSession(const TlsContext& context, int fd)
    : ssl_(SSL_new(context.get())),
      secrets_(std::make_unique<TrafficSecrets>()),
      fd_(fd),
      allowed_(context.allowed_clients()) {
  if (ssl_ != nullptr) {
    SSL_set_fd(ssl_, fd);
    SSL_set_accept_state(ssl_);
    // libssl makes the handshake; the records after it are this session's
    // own (an idle one keeps only its keys), in the suites they can protect.
    // The key log is how libssl hands the secrets over: the context's, set
    // by each session alike.
    SSL_set_ciphersuites(ssl_, TlsRecords::SuiteNames());
    SSL_CTX_set_keylog_callback(context.get(), KeepTrafficSecret);
    SSL_set_ex_data(ssl_, TrafficSecretsIndex(), secrets_.get());
    if (allowed_) {
      SSL_set_app_data(ssl_, this);
      SSL_set_verify(ssl_, SSL_get_verify_mode(ssl_), VerifyAllowed);
    }
  }
}

TlsSession::TlsSession(std::unique_ptr<TlsRecords> records, int fd)
    : records_(std::move(records)), fd_(fd), established_(records_ != nullptr) {}

bool TlsSession::Allows(const std::string& fingerprint) const {
  return !allowed_ || allowed_->count(fingerprint) > 0;
}

TlsSession::~TlsSession() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

HandshakeStep TlsSession::Handshake() {
  if (ssl_ == nullptr) {
    failure_ = "handshake error";
    return HandshakeStep::kFailed;
  }
  ERR_clear_error();
  const int rc = SSL_do_handshake(ssl_);
  if (rc == 1) return TakeOver();
  const int ssl_error = SSL_get_error(ssl_, rc);
  if (ssl_error == SSL_ERROR_WANT_READ) return HandshakeStep::kWantRead;
  if (ssl_error == SSL_ERROR_WANT_WRITE) return HandshakeStep::kWantWrite;
  NoteFailure(ssl_error);
  return HandshakeStep::kFailed;
}

// The handshake is over: the records go on with the traffic secrets it
// derived, and libssl's session object is let go. libssl reads a record at
// a time, so whatever the client sent after its Finished is still in the
// socket for the records to read.
HandshakeStep TlsSession::TakeOver() {
  TakePeerCertificate();
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  if (cipher != nullptr && SSL_has_pending(ssl_) == 0) {
    records_ = TlsRecords::Start(SSL_CIPHER_get_protocol_id(cipher), *secrets_);
  }
  secrets_.reset();
  SSL_free(ssl_);
  ssl_ = nullptr;
  if (!records_) {
    failure_ = "handshake error";
    return HandshakeStep::kFailed;
  }
  established_ = true;
  return HandshakeStep::kDone;
}

void TlsSession::NoteFailure(int ssl_error) {
  failure_ = "handshake error";
  unsigned long code = ERR_peek_last_error();
  if (ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_ZERO_RETURN || code == 0) {
    if (code == 0) failure_ = "closed by the client";
  }
  const int reason = ERR_GET_REASON(code);
  for (const FailureName& name : kFailures) {
    if (name.reason == reason) failure_ = name.text;
  }
  if (const long result = SSL_get_verify_result(ssl_); result != X509_V_OK) {
    failure_ = VerifyFailureText(result);
  }
  ERR_clear_error();
}

namespace {

std::string Der(X509* cert) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  if (size <= 0) return {};
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

X509* FromDer(const std::string& bytes) {
  const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
  return d2i_X509(nullptr, &der, static_cast<long>(bytes.size()));
}

}  // namespace

void TlsSession::TakePeerCertificate() {
  X509* cert = SSL_get0_peer_certificate(ssl_);
  if (cert == nullptr || SSL_get_verify_result(ssl_) != X509_V_OK) return;
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
  // "/CN=a/O=b" to "CN=a,O=b": one line, no slash leading.
  peer_subject_.clear();
  for (const char* c = subject; *c != '\0'; ++c) {
    if (*c == '/') {
      if (c != subject) peer_subject_ += ',';
    } else {
      peer_subject_ += *c;
    }
  }
  peer_fingerprint_ = Sha256Hex(cert);
  peer_chain_.push_back(Der(cert));
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_)) {
    for (int i = 0; i < sk_X509_num(chain); ++i)
      peer_chain_.push_back(Der(sk_X509_value(chain, i)));
  }
}

ssize_t TlsSession::Receive(uint8_t* out, size_t size, int* error) {
  if (!records_) {
    *error = EAGAIN;
    return -1;
  }
  return records_->Receive(fd_, out, size, error);
}

const char* TlsSession::closed_why() const { return records_ ? records_->closed_why() : nullptr; }

ssize_t TlsSession::Send(const uint8_t* data, size_t size, int* error) {
  if (!records_) {
    *error = EAGAIN;
    return 0;
  }
  return records_->Send(fd_, data, size, error);
}

const char* TlsSession::RefusedBy(const TlsContext& context) const {
  if (peer_chain_.empty() || !established_ || !context.requires_client_certificate()) {
    return nullptr;
  }
  if (const auto& allowed = context.allowed_clients();
      allowed && allowed->count(peer_fingerprint_) == 0) {
    return "client certificate not allowed";
  }
  X509* cert = FromDer(peer_chain_.front());
  STACK_OF(X509)* sent = sk_X509_new_null();
  for (size_t i = 1; i < peer_chain_.size(); ++i) {
    if (X509* more = FromDer(peer_chain_[i])) sk_X509_push(sent, more);
  }
  X509_STORE_CTX* check = X509_STORE_CTX_new();
  long result = X509_V_OK;
  // The chain the client sent, its own certificate left out.
  if (cert != nullptr && sent != nullptr && check != nullptr &&
      X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(context.get()), cert, sent) == 1 &&
      X509_STORE_CTX_set_purpose(check, X509_PURPOSE_SSL_CLIENT) == 1 &&
      X509_verify_cert(check) != 1) {
    result = X509_STORE_CTX_get_error(check);
  }
  X509_STORE_CTX_free(check);
  sk_X509_pop_free(sent, X509_free);
  X509_free(cert);
  ERR_clear_error();
  if (result == X509_V_OK) return nullptr;
  return VerifyFailureText(result);
}

bool TlsSession::Buffered() const { return records_ && records_->Buffered(); }

void TlsSession::Shutdown() {
  if (records_) records_->SendCloseNotify(fd_);
}

}  // namespace vt
