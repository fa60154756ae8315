#include "tools/vtclient/library_reply.h"

namespace vt::vtclient {
namespace {

// The library's TLS errors, VTC_E_TLS .. VTC_E_TLS_VERSION, by cause.
TlsFailure TlsOf(int error) {
  struct Row {
    int error;
    TlsFailure failure;
  };
  static constexpr Row kRows[] = {
      {VTC_E_TLS, TlsFailure::kOther},
      {VTC_E_TLS_CERTIFICATE_REQUIRED, TlsFailure::kCertificateRequired},
      {VTC_E_TLS_CERTIFICATE_REFUSED, TlsFailure::kCertificateRefused},
      {VTC_E_TLS_UNKNOWN_CA, TlsFailure::kUnknownCa},
      {VTC_E_TLS_NAME_MISMATCH, TlsFailure::kNameMismatch},
      {VTC_E_TLS_CERTIFICATE_INVALID, TlsFailure::kCertificateInvalid},
      {VTC_E_TLS_NOT_TLS, TlsFailure::kNotTls},
      {VTC_E_TLS_VERSION, TlsFailure::kVersion},
  };
  for (const Row& row : kRows) {
    if (row.error == error) return row.failure;
  }
  return TlsFailure::kNone;
}

}  // namespace

Reply FromLibrary(int error, const vtc_reply& raw) {
  Reply reply;
  reply.status = static_cast<ReplyStatus>(raw.status);
  reply.outcome = static_cast<Outcome>(raw.outcome);
  reply.frame.assign(raw.frame, raw.frame + raw.length);
  reply.tls_failure = TlsOf(error);
  return reply;
}

}  // namespace vt::vtclient
