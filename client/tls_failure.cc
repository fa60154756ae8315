/*
 * Folds OpenSSL's error numbers into one TlsFailure and gives each cause its text. Verify results
 * and error-queue reasons are separate numberings, so each has its own table. ClassifyTlsFailure
 * takes the most telling evidence first: our own verdict on the certificate, then the queued
 * reason, and last what can be inferred from how the connection ended.
 */
#include "client/tls_failure.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <iterator>

namespace vt {
namespace {

struct Cause {
  int code;
  TlsFailure failure;
};

// Our own check of the server's certificate.
constexpr Cause kVerifyCauses[] = {
    {X509_V_ERR_HOSTNAME_MISMATCH, TlsFailure::kNameMismatch},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, TlsFailure::kNameMismatch},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, TlsFailure::kUnknownCa},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, TlsFailure::kUnknownCa},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, TlsFailure::kUnknownCa},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, TlsFailure::kUnknownCa},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, TlsFailure::kUnknownCa},
};

// What the server said (its alerts) or what the record layer saw.
constexpr Cause kReasonCauses[] = {
    {SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED, TlsFailure::kCertificateRequired},
    {SSL_R_SSLV3_ALERT_BAD_CERTIFICATE, TlsFailure::kCertificateRefused},
    {SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED, TlsFailure::kCertificateRefused},
    {SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED, TlsFailure::kCertificateRefused},
    {SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN, TlsFailure::kCertificateRefused},
    {SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE, TlsFailure::kCertificateRefused},
    {SSL_R_TLSV1_ALERT_UNKNOWN_CA, TlsFailure::kCertificateRefused},
    {SSL_R_TLSV1_ALERT_DECRYPT_ERROR, TlsFailure::kCertificateRefused},
    {SSL_R_TLSV1_ALERT_PROTOCOL_VERSION, TlsFailure::kVersion},
    {SSL_R_UNSUPPORTED_PROTOCOL, TlsFailure::kVersion},
    {SSL_R_NO_PROTOCOLS_AVAILABLE, TlsFailure::kVersion},
    {SSL_R_WRONG_SSL_VERSION, TlsFailure::kVersion},
    {SSL_R_WRONG_VERSION_NUMBER, TlsFailure::kNotTls},
    {SSL_R_PACKET_LENGTH_TOO_LONG, TlsFailure::kNotTls},
    {SSL_R_RECORD_LENGTH_MISMATCH, TlsFailure::kNotTls},
    {SSL_R_HTTP_REQUEST, TlsFailure::kNotTls},
};

// kNone doubles as "not in the table", which works because neither table lists it as a cause.
template <size_t N>
TlsFailure Find(const Cause (&table)[N], long code) {
  auto found = std::find_if(std::begin(table), std::end(table),
                            [&](const Cause& c) { return c.code == code; });
  return found == std::end(table) ? TlsFailure::kNone : found->failure;
}

}  // namespace

const char* TlsFailureText(TlsFailure failure) {
  // Indexed by the enum's value: a cause added to TlsFailure needs its text at the same position.
  static constexpr const char* kTexts[] = {
      "",
      "TLS refused: the server requires a client certificate",
      "TLS refused: the server does not accept the client certificate",
      "the server's certificate does not verify: signed by an unknown CA",
      "the server's certificate does not verify: name mismatch (it is for another name)",
      "the server's certificate does not verify",
      "not a TLS port: the server does not answer the TLS greeting",
      "TLS 1.3 not offered by the server",
      "TLS failed",
  };
  return kTexts[static_cast<int>(failure)];
}

TlsFailure ClassifyTlsFailure(int reason, long verify_result, bool closed, bool server_spoke,
                              bool certificate_asked) {
  // Comes first because a failed verification also queues a general reason that the second table
  // does not list, and that would end as kOther. A result missing from kVerifyCauses, such as an
  // expired certificate, becomes kCertificateInvalid.
  if (verify_result != X509_V_OK) {
    TlsFailure found = Find(kVerifyCauses, verify_result);
    return found != TlsFailure::kNone ? found : TlsFailure::kCertificateInvalid;
  }
  if (TlsFailure found = Find(kReasonCauses, reason); found != TlsFailure::kNone) return found;
  // A server that asked for a certificate we did not have and then ends the
  // connection is refusing us for it, whether or not its alert arrived first.
  if (certificate_asked && (closed || reason != 0)) return TlsFailure::kCertificateRequired;
  // A peer that ends the connection without sending one TLS record most likely speaks something
  // else. Once it has sent a record, the same ending is not taken for that.
  if (!server_spoke && (closed || reason == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    return TlsFailure::kNotTls;
  }
  // A plain close after the server spoke, with no reason queued and no certificate asked for, is
  // not a TLS cause. For a Reply holding kNone, ReplyFailureText falls back to the status text.
  return reason != 0 ? TlsFailure::kOther : TlsFailure::kNone;
}

}  // namespace vt
