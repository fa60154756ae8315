// The fields of an answer in the clear, for assertions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/byte_order.h"
#include "protocol/frame_layout.h"

namespace vt::test {

inline int32_t Code(const FrameBuffer& frame) { return LoadLeI32(&frame[kCodeOffset]); }
inline int32_t Length(const FrameBuffer& frame) { return LoadLeI32(&frame[kLengthOffset]); }
inline int32_t Result(const FrameBuffer& frame) { return LoadLeI32(&frame[32]); }
inline std::vector<uint8_t> Bytes(const FrameBuffer& frame, size_t from, size_t count) {
  return {frame.begin() + static_cast<std::ptrdiff_t>(from),
          frame.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

}  // namespace vt::test
