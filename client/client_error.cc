#include "client/client_error.h"

namespace vt {

const char* ClientErrorText(ClientError error) {
  static constexpr const char* kTexts[kClientErrorCount] = {
      "no error",
      "the key or the server refused the request",
      "invalid argument",
      "no server given",
      "no server answered",
      "not connected",
      "connection closed",
      "no answer",
      "bad answer",
      "not sent",
      "the WRITE's answer was lost: it may or may not have been applied",
      "TLS failed",
      "TLS refused: the server requires a client certificate",
      "TLS refused: the server does not accept the client certificate",
      "the server's certificate does not verify: signed by an unknown CA",
      "the server's certificate does not verify: name mismatch",
      "the server's certificate does not verify",
      "not a TLS port",
      "TLS 1.3 not offered by the server",
      "the session was logged out",
      "out of memory",
  };
  const int index = static_cast<int>(error);
  return index >= 0 && index < kClientErrorCount ? kTexts[index] : "unknown error";
}

ClientError ErrorOfTls(TlsFailure failure) {
  static constexpr ClientError kErrors[] = {
      ClientError::kNone,
      ClientError::kTlsCertificateRequired,
      ClientError::kTlsCertificateRefused,
      ClientError::kTlsUnknownCa,
      ClientError::kTlsNameMismatch,
      ClientError::kTlsCertificateInvalid,
      ClientError::kTlsNotTls,
      ClientError::kTlsVersion,
      ClientError::kTls,
  };
  return kErrors[static_cast<int>(failure)];
}

ClientError ErrorOfReply(const Reply& reply) {
  if (reply.tls_failure != TlsFailure::kNone && reply.outcome == Outcome::kFailed) {
    return ErrorOfTls(reply.tls_failure);
  }
  if (reply.outcome == Outcome::kAccepted) return ClientError::kNone;
  if (reply.outcome == Outcome::kRefused) return ClientError::kRefused;
  static constexpr ClientError kByStatus[] = {
      ClientError::kNone,         ClientError::kNone,      ClientError::kClosed,
      ClientError::kNoAnswer,     ClientError::kBadAnswer, ClientError::kNotSent,
      ClientError::kNotConnected,
  };
  return kByStatus[static_cast<int>(reply.status)];
}

}  // namespace vt
