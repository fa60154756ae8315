// The library's error numbers, as its C interface publishes them
// (include/vtclient/vtclient.h holds the same values: they never change).
#pragma once

#include "client/reply.h"

namespace vt {

enum class ClientError : int {
  kNone = 0,
  kRefused = 1,  // the key or the server answered with a refusal (the answer tells)
  kArgument = 2,
  kNoServer = 3,  // no server given
  kConnect = 4,   // no server answered (within the deadline)
  kNotConnected = 5,
  kClosed = 6,     // the connection closed before the answer
  kNoAnswer = 7,   // no answer within the timeout
  kBadAnswer = 8,  // bytes that are not a valid answer frame
  kNotSent = 9,
  kWriteUnknown = 10,  // a WRITE's answer was lost: it may or may not have been applied
  kTls = 11,
  kTlsCertificateRequired = 12,
  kTlsCertificateRefused = 13,
  kTlsUnknownCa = 14,
  kTlsNameMismatch = 15,
  kTlsCertificateInvalid = 16,
  kTlsNotTls = 17,
  kTlsVersion = 18,
  kLoggedOut = 19,  // the session was ended by LOGOUT
  kNoMemory = 20,
};
inline constexpr int kClientErrorCount = 21;

// "the key or the server refused the request", ...
const char* ClientErrorText(ClientError error);

// The error a reply stands for: kNone when it got what it asked for.
ClientError ErrorOfReply(const Reply& reply);
ClientError ErrorOfTls(TlsFailure failure);

}  // namespace vt
