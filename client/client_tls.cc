/*
 * Drives a TLS 1.3 client session over a descriptor the caller keeps, one non-blocking step at a
 * time. Begin builds the context and session, Handshake is repeated until kDone, then Read and
 * Write carry application data; kRead or kWrite from a step means wait for the descriptor and call
 * it again. Those steps empty OpenSSL's per-thread error queue first, because Want and the failure
 * classification look at its first entry. The cause they settle on is left in failure_.
 */
#include "client/client_tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>

#include <ctime>

namespace vt {
namespace {

// Uses the oldest queued error and drops the rest, so nothing stale is left for a later step; with
// an empty queue the text is `what` alone.
std::string LastError(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return std::string(what) + ": " + text;
}

bool IsAddress(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// libssl writes with write(), which raises SIGPIPE when the server has
// closed (as it does after refusing a client certificate). A library must
// not end its program for that: the signal is held back on this thread for
// the write and, if raised, taken off again.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending before the call is not ours, so the destructor must leave it in
    // place.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      // The zero timeout makes this a poll. The signal has to be consumed before the mask is
      // restored, or unblocking would deliver it.
      sigtimedwait(&pipe_, nullptr, &now);
    }
    // Restores the saved mask instead of unblocking, so a caller that had SIGPIPE blocked keeps it
    // so.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

// The server asked for a certificate and none is configured: remember it, so
// that the refusal that follows is named for what it is; send none.
int NoCertificate(SSL* ssl, X509**, EVP_PKEY**) {
  static_cast<ClientTls*>(SSL_get_app_data(ssl))->NoteCertificateAsked();
  return 0;
}

// Peeks without removing, so that LastError can still print the same entry afterwards; 0 when the
// queue is empty.
int FirstReason() {
  unsigned long code = ERR_peek_error();
  return code == 0 ? 0 : ERR_GET_REASON(code);
}

}  // namespace

// Either pointer may be null, since Begin returns early on failure and leaves what it built to be
// freed here. The descriptor stays open: SSL_set_fd does not take ownership of it.
ClientTls::~ClientTls() {
  if (session_ != nullptr) SSL_free(session_);
  if (context_ != nullptr) SSL_CTX_free(context_);
}

bool ClientTls::Begin(int fd, const std::string& host, const ClientTlsOptions& options,
                      std::string* error) {
  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr) {
    *error = LastError("cannot set up TLS");
    return false;
  }
  SSL_CTX_set_min_proto_version(context_, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context_, TLS1_3_VERSION);
  // Without SSL_VERIFY_PEER a client's handshake would complete even with a certificate that does
  // not verify. The null callback leaves OpenSSL's verdict as it is.
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  const bool cas = options.ca_file.empty() ? SSL_CTX_set_default_verify_paths(context_) == 1
                                           : SSL_CTX_load_verify_locations(
                                                 context_, options.ca_file.c_str(), nullptr) == 1;
  if (!cas) {
    *error = LastError(("cannot read the CA file " + options.ca_file).c_str());
    return false;
  }
  if (!options.cert_file.empty()) {
    const std::string& key = options.key_file.empty() ? options.cert_file : options.key_file;
    if (SSL_CTX_use_certificate_chain_file(context_, options.cert_file.c_str()) != 1) {
      *error = LastError(("cannot read the certificate file " + options.cert_file).c_str());
      return false;
    }
    // The pair is matched here, so a key of another certificate fails in Begin with the file's
    // name and not later in the handshake.
    if (SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context_) != 1) {
      *error = LastError(("cannot use the key file " + key).c_str());
      return false;
    }
  }
  // libssl calls this only when the server asks and no certificate is set, so it can be installed
  // in both cases.
  SSL_CTX_set_client_cert_cb(context_, NoCertificate);
  session_ = SSL_new(context_);
  if (session_ == nullptr || SSL_set_fd(session_, fd) != 1) {
    *error = LastError("cannot set up TLS");
    return false;
  }
  // NoCertificate finds this object through the pointer, so it must be set before the handshake
  // and the object must stay at its address.
  SSL_set_app_data(session_, this);
  const std::string& name = options.server_name.empty() ? host : options.server_name;
  bool named = false;
  // An address is matched against the certificate's IP entries and no server name is sent, as that
  // extension carries DNS names only. A host name needs both: the extension to ask for the
  // certificate, and set1_host to check it.
  if (IsAddress(name)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session_), name.c_str()) == 1;
  } else {
    // SSL_set_tlsext_host_name, without the macro's cast.
    named = SSL_ctrl(session_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(name.c_str())) == 1 &&
            SSL_set1_host(session_, name.c_str()) == 1;
  }
  if (!named) {
    *error = LastError(("cannot check the server's name " + name).c_str());
    return false;
  }
  SSL_set_connect_state(session_);
  return true;
}

// Must directly follow the failed call and take its return value, because SSL_get_error judges by
// both that value and the error queue.
TlsWant ClientTls::Want(int rc) {
  switch (SSL_get_error(session_, rc)) {
    case SSL_ERROR_WANT_READ:
      return TlsWant::kRead;
    case SSL_ERROR_WANT_WRITE:
      return TlsWant::kWrite;
    case SSL_ERROR_ZERO_RETURN:
      return TlsWant::kClosed;
    // A failure of the socket itself, such as a reset, counts as a close. Clearing the queue makes
    // a later FirstReason return 0.
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      return TlsWant::kClosed;
    case SSL_ERROR_SSL:
      // libssl 3 reports a close without the close notice as an error.
      return FirstReason() == SSL_R_UNEXPECTED_EOF_WHILE_READING ? TlsWant::kClosed
                                                                 : TlsWant::kError;
    default:
      return TlsWant::kError;
  }
}

TlsWant ClientTls::Handshake(std::string* error) {
  SigpipeHeld held;
  ERR_clear_error();
  int rc = SSL_do_handshake(session_);
  if (rc == 1) return TlsWant::kDone;
  // Read before Want, which may clear the queue.
  const int reason = FirstReason();
  TlsWant want = Want(rc);
  if (want == TlsWant::kRead || want == TlsWant::kWrite) return want;
  // This is also X509_V_OK when no certificate has come yet, so earlier failures fall through to
  // the later branches.
  long verified = SSL_get_verify_result(session_);
  const bool server_spoke = BIO_number_read(SSL_get_rbio(session_)) > 0;
  failure_ = ClassifyTlsFailure(reason, verified, want == TlsWant::kClosed, server_spoke,
                                certificate_asked_);
  if (verified != X509_V_OK) {
    *error = failure_ == TlsFailure::kCertificateInvalid
                 ? std::string("the server's certificate does not verify: ") +
                       X509_verify_cert_error_string(verified)
                 : std::string(TlsFailureText(failure_)) + " (" +
                       X509_verify_cert_error_string(verified) + ")";
    ERR_clear_error();
  } else if (failure_ != TlsFailure::kNone && failure_ != TlsFailure::kOther) {
    *error = TlsFailureText(failure_);
    ERR_clear_error();
  } else if (want == TlsWant::kClosed) {
    *error = "TLS handshake failed: the server closed the connection";
  } else {
    *error = LastError("TLS handshake failed");
  }
  // A close is reported as kError as well: during the handshake it is a failure, and its cause is
  // already in *error and failure_.
  return TlsWant::kError;
}

TlsWant ClientTls::Read(std::span<uint8_t> out, size_t* got) {
  SigpipeHeld held;  // a read may answer the peer (an alert, a key update)
  ERR_clear_error();
  size_t n = 0;
  int rc = SSL_read_ex(session_, out.data(), out.size(), &n);
  if (rc == 1) {
    *got = n;
    data_seen_ = true;
    return TlsWant::kDone;
  }
  TlsWant want = Want(rc);
  NoteFailure(want);
  return want;
}

// After kRead or kWrite, repeat the call with the same bytes: OpenSSL expects an unfinished write
// to be retried with the same buffer. kRead is possible here too.
TlsWant ClientTls::Write(std::span<const uint8_t> bytes, size_t* put) {
  SigpipeHeld held;
  ERR_clear_error();
  size_t n = 0;
  int rc = SSL_write_ex(session_, bytes.data(), bytes.size(), &n);
  if (rc == 1) {
    *put = n;
    return TlsWant::kDone;
  }
  TlsWant want = Want(rc);
  NoteFailure(want);
  return want;
}

// In TLS 1.3 the client can finish its handshake before the server has judged the client's
// certificate, so a refusal may first show up in a read or write. Hence certificate_asked_ counts
// until data has come. X509_V_OK is passed because the handshake has already verified the server.
void ClientTls::NoteFailure(TlsWant want) {
  if (want == TlsWant::kClosed || want == TlsWant::kError) {
    TlsFailure failure = ClassifyTlsFailure(FirstReason(), X509_V_OK, want == TlsWant::kClosed,
                                            true, certificate_asked_ && !data_seen_);
    // kNone does not overwrite a cause found earlier.
    if (failure != TlsFailure::kNone) failure_ = failure;
  }
  ERR_clear_error();
}

// Does nothing if Begin never made a session. The result is ignored and the queue cleared, since
// the connection is ending either way.
void ClientTls::Shutdown() {
  if (session_ == nullptr) return;
  SigpipeHeld held;
  ERR_clear_error();
  SSL_shutdown(session_);
  ERR_clear_error();
}

}  // namespace vt
