#include "server/recording_session.h"

#include "platform/byte_order.h"

namespace vt {

bool RecordingSession::Take(SessionStep step) {
  // An answer too long for a frame never goes out, and says so at once, as
  // the connection would.
  if (const auto* send = std::get_if<step::Send>(&step);
      send != nullptr && LoadLe32(send->frame.data() + kLengthOffset) > kMaxFrameLength) {
    return false;
  }
  steps_.push_back(std::move(step));
  return true;
}

}  // namespace vt
