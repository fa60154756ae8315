// What one request brought back. How the exchange went (status) is kept apart
// from what the key said (the answer's code and result), so that "no answer"
// and "connection closed" are never mistaken for the key's result numbers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "client/tls_failure.h"

namespace vt {

enum class ReplyStatus {
  kAnswered,   // a valid answer frame arrived
  kSent,       // sent; the code is never answered by design
  kClosed,     // the server closed the connection (what LOGOUT expects)
  kNoAnswer,   // nothing came within the timeout
  kBadAnswer,  // bytes came that are not a valid frame
  kNotSent,    // the request could not be sent (or was too long)
  kNotConnected,
};

// "answered", "sent", "connection closed", "no answer", ...
const char* ReplyStatusText(ReplyStatus status);

struct Reply;
// What went wrong with an exchange that failed: the TLS cause when there is
// one, else the status's text.
const char* ReplyFailureText(const Reply& reply);

// Whether the command got what it asked for: accepted, refused by the key or
// the server, or failed on the way (no answer, closed, bad frame).
enum class Outcome { kAccepted, kRefused, kFailed };

struct Reply {
  ReplyStatus status = ReplyStatus::kNotConnected;
  Outcome outcome = Outcome::kFailed;
  // The answer frame in the clear, bytes 0 .. length-1 (kAnswered only).
  std::vector<uint8_t> frame;
  // The whole request went out: a lost answer may follow an applied request.
  bool request_sent = false;
  // Set when the connection failed for a TLS cause.
  TlsFailure tls_failure = TlsFailure::kNone;

  bool answered() const { return status == ReplyStatus::kAnswered; }
  int32_t code() const;    // the answer code; 0 when not answered
  int32_t length() const;  // the answer's length field; 0 when not answered
  bool has_result() const { return length() >= 36; }
  int32_t result() const;  // the signed number at 32; 0 when absent
  // The answer's bytes from offset 36 to its length (empty when shorter).
  std::span<const uint8_t> data() const;
};

}  // namespace vt
