// Why a TLS connection failed, in the terms its user can act on: which side's
// certificate, which setting. OpenSSL's reasons and verify results are
// folded into these few causes here, once, so the socket, the library's
// error numbers and vtclient's texts all name the same cause.
#pragma once

namespace vt {

enum class TlsFailure {
  kNone,
  kCertificateRequired,  // the server asked for a client certificate; none was given
  kCertificateRefused,   // the server did not accept the client certificate given
  kUnknownCa,            // the server's certificate chains to no CA we trust
  kNameMismatch,         // the server's certificate is for another name
  kCertificateInvalid,   // the server's certificate fails otherwise (expired, ...)
  kNotTls,               // the port does not speak TLS
  kVersion,              // the server offers no TLS 1.3
  kOther,
};

// The text for a cause, without OpenSSL's detail.
const char* TlsFailureText(TlsFailure failure);

// A failed TLS step: `reason` is ERR_GET_REASON of the first queued error (0
// when none), `verify_result` the peer verification's result, `closed` when
// the peer closed the connection, `server_spoke` whether any TLS record came
// from the server, `certificate_asked` whether the server asked for a client
// certificate that we did not have.
TlsFailure ClassifyTlsFailure(int reason, long verify_result, bool closed, bool server_spoke,
                              bool certificate_asked);

}  // namespace vt
