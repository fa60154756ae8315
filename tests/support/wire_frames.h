// Frames as a client puts them on the wire and takes them off: a sealed
// request built from a code and its fields, and a received frame opened
// and checked. For tests and benchmarks that talk to a server over a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/byte_order.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_layout.h"
#include "protocol/frame_random.h"

namespace vt::test {

// A sealed request: length field, command code, then `fields` from offset 32.
inline std::vector<uint8_t> BuildFrame(uint32_t code, const std::vector<uint8_t>& fields = {},
                                       uint32_t length = 0) {
  static FrameRandom random(12345);
  FrameBuffer buf{};
  if (length == 0) length = static_cast<uint32_t>(kMinFrameLength + fields.size());
  StoreLe32(buf.data() + kLengthOffset, length);
  StoreLe32(buf.data() + kCodeOffset, code);
  for (size_t i = 0; i < fields.size() && 32 + i < length; ++i) buf[32 + i] = fields[i];
  size_t size = SealFrame(buf, random);
  return {buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(size)};
}

// Opens a received frame; nothing when it does not check.
inline std::optional<FrameBuffer> OpenReceived(const std::vector<uint8_t>& bytes) {
  FrameBuffer buf{};
  if (bytes.size() > buf.size()) return std::nullopt;
  std::memcpy(buf.data(), bytes.data(), bytes.size());
  size_t frame_size = 0;
  if (CheckFrameHead(buf, bytes.size(), &frame_size) != FrameError::kNone) return std::nullopt;
  if (frame_size != bytes.size() || OpenFrame(buf) != FrameError::kNone) return std::nullopt;
  return buf;
}

}  // namespace vt::test
