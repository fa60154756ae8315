/*
 * Reads numbers and data out of an answer frame, testing its size before each access, so a short
 * or empty frame gives 0 or an empty span.
 */
#include "client/reply.h"

#include "platform/byte_order.h"
#include "protocol/command_codes.h"
#include "protocol/frame_layout.h"

namespace vt {

// Indexed by the enum's value: the texts must keep the order of ReplyStatus.
const char* ReplyStatusText(ReplyStatus status) {
  static constexpr const char* kTexts[] = {
      "answered",   "sent",     "connection closed", "no answer",
      "bad answer", "not sent", "not connected",
  };
  return kTexts[static_cast<int>(status)];
}

const char* ReplyFailureText(const Reply& reply) {
  return reply.tls_failure != TlsFailure::kNone ? TlsFailureText(reply.tls_failure)
                                                : ReplyStatusText(reply.status);
}

int32_t Reply::code() const {
  return frame.size() >= kCodeOffset + 4 ? LoadLeI32(&frame[kCodeOffset]) : 0;
}

int32_t Reply::length() const { return static_cast<int32_t>(frame.size()); }

int32_t Reply::result() const { return has_result() ? LoadLeI32(&frame[kResultOffset]) : 0; }

// A view into frame, valid while the Reply lives and frame is unchanged. A 40-byte frame gives the
// 4 bytes from offset 36.
std::span<const uint8_t> Reply::data() const {
  if (frame.size() <= kAnswerDataOffset) return {};
  return std::span<const uint8_t>(frame).subspan(kAnswerDataOffset);
}

}  // namespace vt
