/*
 * Turns the configured TLS files into an OpenSSL server context and the rules for which clients
 * may use it. Load checks the key file's permissions, then loads certificate, key and client CA in
 * that order, and leaves the client rules for last because revocation lists are checked against
 * the CAs already in the store. The first problem ends the load with a null result and a message
 * in *error, and the half-built context is freed with its owner. The helpers further down parse
 * allowed fingerprints and revocation lists and judge how near a list is to its next update.
 */
#include "server/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

namespace vt {
namespace {

// Takes the earliest queued OpenSSL error and empties the queue, so a later failure is not
// explained by an old one. The fixed text covers an empty queue and a code without a reason
// string.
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
  // Group bits are not tested: mode 0640 passes, while 0644 is refused because others may read.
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
    // A list or allow file without a client CA is an error and not ignored, since the operator
    // would believe clients are being restricted. When both are set, the message names
    // TlsClientCrl.
    if (files.client_crl.empty() && files.client_allow.empty()) return true;
    *error = std::string(files.client_crl.empty() ? "TlsClientAllow" : "TlsClientCrl") +
             " is set but TlsClientCa is not: no client certificate would be asked for";
    return false;
  }
  if (!files.client_crl.empty()) {
    tls.crl_next_update_ =
        LoadRevocationLists(SSL_CTX_get_cert_store(tls.context_), files.client_crl, error);
    // Empty means failure here. A list that gives no next update yields INT64_MAX instead, so the
    // two cases stay apart.
    if (!tls.crl_next_update_) return false;
  }
  if (!files.client_allow.empty()) {
    std::optional<FingerprintSet> allowed = LoadAllowedFingerprints(files.client_allow, error);
    if (!allowed) return false;
    // allowed_ stays null when no allow file is configured, which keeps that case distinct from a
    // file that names no certificate.
    tls.allowed_ = std::make_shared<const FingerprintSet>(std::move(*allowed));
  }
  return true;
}

TlsContext::~TlsContext() {
  // OpenSSL counts references and each SSL object holds one of its own, so connections made from
  // this context keep it alive after this object is gone.
  if (context_ != nullptr) SSL_CTX_free(context_);
}

std::unique_ptr<TlsContext> TlsContext::Load(const TlsFiles& files, std::string* error) {
  if (files.certificate.empty() || files.private_key.empty()) {
    *error = "TlsPort is set but TlsCertificate or TlsPrivateKey is not";
    return nullptr;
  }
  if (!KeyFileIsPrivate(files.private_key, error)) return nullptr;
  std::unique_ptr<TlsContext> tls(new TlsContext());
  // Errors left by earlier OpenSSL calls on this thread would otherwise be reported as the reason
  // for a failure below.
  ERR_clear_error();
  tls->context_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX* context = tls->context_;
  if (context == nullptr) {
    *error = "cannot set up TLS: " + SslReason();
    return nullptr;
  }
  // With minimum and maximum both at TLS 1.3, a client that offers only older versions fails the
  // handshake.
  SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  // No resumption: a session ticket would be one more record written after
  // the handshake, and clients hold one connection for a long time.
  SSL_CTX_set_num_tickets(context, 0);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  // A handshake's record buffers (about 17 kB each way) are given back
  // while it waits for the peer: a crowd of slow handshakes costs little.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
  // The file must start with the server's own certificate, followed by its intermediates. It is
  // loaded before the expiry is read and before the key, since both steps refer to it.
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
    // The CA file is read twice for two purposes: the names are sent to clients as a hint about
    // which certificate to offer, while the verify locations put the certificates into the store
    // that decides.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.client_ca.c_str());
    if (names == nullptr ||
        SSL_CTX_load_verify_locations(context, files.client_ca.c_str(), nullptr) != 1) {
      // The names belong to this function until SSL_CTX_set_client_CA_list takes them over, so
      // only this failure path frees them.
      if (names != nullptr) sk_X509_NAME_pop_free(names, X509_NAME_free);
      *error = "TlsClientCa " + files.client_ca + ": " + SslReason();
      return nullptr;
    }
    SSL_CTX_set_client_CA_list(context, names);
    // SSL_VERIFY_PEER alone would let in a client that presents no certificate; the second flag
    // makes that a failed handshake.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    tls->requires_client_certificate_ = true;
  }
  if (!LoadClientRules(files, *tls, error)) return nullptr;
  return tls;
}

// --- Who among the clients may come in ------------------------------------

namespace {

constexpr size_t kSha256Digits = 64;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CrlFree {
  void operator()(X509_CRL* crl) const { X509_CRL_free(crl); }
};
using CrlPtr = std::unique_ptr<X509_CRL, CrlFree>;

std::string_view Trimmed(std::string_view text) {
  // The cast matters: passing a negative char to isspace is undefined. Trimming also removes the
  // carriage return that getline leaves on files with CRLF line ends.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Collects every PEM block, and only when there is none rewinds and tries the file as a single DER
// list. An empty result means neither form was found.
std::vector<CrlPtr> ReadCrls(BIO* bio) {
  std::vector<CrlPtr> crls;
  while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr)) {
    crls.emplace_back(crl);
  }
  // For a file BIO, BIO_reset returns 0 on success, unlike most OpenSSL calls.
  if (crls.empty() && BIO_reset(bio) == 0) {
    if (X509_CRL* crl = d2i_X509_CRL_bio(bio, nullptr)) crls.emplace_back(crl);
  }
  ERR_clear_error();  // the end of the PEM blocks reads as an error
  return crls;
}

// Whether a CA of the store signed `crl`.
bool IssuedByStore(X509_STORE* store, X509_CRL* crl) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* ca = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    // The store holds revocation lists as well as certificates, and those give a null ca. The name
    // comparison merely picks candidates; the signature check below decides.
    if (ca == nullptr || X509_NAME_cmp(X509_get_subject_name(ca), X509_CRL_get_issuer(crl)) != 0) {
      continue;
    }
    EVP_PKEY* key = X509_get0_pubkey(ca);
    // A failed check moves on to the next object, because two CAs can carry the same name with
    // different keys.
    if (key != nullptr && X509_CRL_verify(crl, key) == 1) return true;
  }
  ERR_clear_error();
  return false;
}

}  // namespace

// An empty result has two meanings, told apart by *error: untouched for a blank or comment line,
// set for a bad one. For "sha256 Fingerprint=AB:CD" the part after '=' becomes "abcd", which is
// refused as 4 digits instead of 64.
std::optional<std::string> ParseFingerprintLine(std::string_view line, std::string* error) {
  line = Trimmed(line.substr(0, line.find('#')));
  if (line.empty()) return std::nullopt;
  // "sha256 Fingerprint=AB:CD:..." as openssl prints it.
  if (const size_t equals = line.find('='); equals != std::string_view::npos) {
    line = Trimmed(line.substr(equals + 1));
  }
  std::string digits;
  for (char c : line) {
    if (c == ':') continue;
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
      *error = "not a SHA-256 fingerprint (hex digits, colons optional)";
      return std::nullopt;
    }
    // Lower case gives each fingerprint one spelling, so set lookups and duplicates work whatever
    // case the file uses.
    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (digits.size() != kSha256Digits) {
    *error = "not a SHA-256 fingerprint: " + std::to_string(digits.size()) + " hex digits, not " +
             std::to_string(kSha256Digits);
    return std::nullopt;
  }
  return digits;
}

// One bad line rejects the whole file, so a typing error cannot silently leave a client off the
// list. A readable file with no fingerprints gives an empty set, not a failure.
std::optional<FingerprintSet> LoadAllowedFingerprints(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "TlsClientAllow " + path + ": cannot be read";
    return std::nullopt;
  }
  FingerprintSet allowed;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Fresh for each line, since an empty why is what marks a line as blank and not wrong.
    std::string why;
    if (std::optional<std::string> fingerprint = ParseFingerprintLine(line, &why)) {
      allowed.insert(std::move(*fingerprint));
    } else if (!why.empty()) {
      *error = "TlsClientAllow " + path + ":" + std::to_string(number) + ": " + why;
      return std::nullopt;
    }
  }
  return allowed;
}

std::optional<int64_t> LoadRevocationLists(X509_STORE* store, const std::string& path,
                                           std::string* error) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) {
    ERR_clear_error();
    *error = "TlsClientCrl " + path + ": cannot be read";
    return std::nullopt;
  }
  std::vector<CrlPtr> crls = ReadCrls(bio.get());
  if (crls.empty()) {
    *error = "TlsClientCrl " + path + ": no revocation list (PEM or DER) in the file";
    return std::nullopt;
  }
  int64_t next_update = std::numeric_limits<int64_t>::max();
  // Every list is checked before any is added, so a refused file leaves the store as it was. Next
  // updates of 300 and 100 give 100, the moment the first of them goes out of date.
  for (const CrlPtr& crl : crls) {
    if (!IssuedByStore(store, crl.get())) {
      *error = "TlsClientCrl " + path + ": a revocation list not signed by a CA of TlsClientCa";
      return std::nullopt;
    }
    next_update = std::min(next_update, UnixTimeOf(X509_CRL_get0_nextUpdate(crl.get())));
  }
  // The store takes its own reference to each list, so the ones held by crls can be released on
  // return.
  for (const CrlPtr& crl : crls) X509_STORE_add_crl(store, crl.get());
  // The client's own certificate is checked; the CAs are those of TlsClientCa.
  X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
  return next_update;
}

int64_t UnixTimeOf(const ASN1_TIME* time) {
  tm parts{};
  // The null test has to come first: ASN1_TIME_to_tm reads a null time as the current time.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
    return std::numeric_limits<int64_t>::max();
  }
  // The parsed fields are in UTC; mktime would shift them by the machine's time zone.
  return static_cast<int64_t>(timegm(&parts));
}

CrlState JudgeCrl(int64_t next_update, int64_t now) {
  // As the handshake judges it: a list is out of date from its next update on.
  if (next_update <= now) return CrlState::kPast;
  // The warning span is 604800 seconds and includes its end: with now at 1000000, a next update at
  // 1604800 is due soon and one at 1604801 is current. INT64_MAX, for a list without a next
  // update, comes out as current.
  return next_update - now <= kCrlWarningSeconds ? CrlState::kDueSoon : CrlState::kCurrent;
}

}  // namespace vt
