// The access identifier and access code a request carries (LOGIN, VERIFY) or
// a session record holds. The identifier is kept in its zero-filled form: the
// bytes up to its first zero, at most 8, then zero bytes. Never logged.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "protocol/frame_layout.h"

namespace vt {

struct AccessKey {
  std::array<uint8_t, 8> id{};
  uint16_t code = 0;
};

// The identifier at offset 50 and the code at offset 48 of a request.
AccessKey ReadAccessKey(const FrameBuffer& frame);
// The client name a LOGIN frame carries: the bytes at 32 up to the first
// zero, at most 16.
std::string LoginClientName(const FrameBuffer& frame);

}  // namespace vt
