// The frame envelope without I/O. Lengths are always read back from the
// buffer and checked before they index it, so a caller that skips
// CheckFrameHead still cannot make OpenFrame reach past the buffer.
#include "protocol/frame_codec.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "protocol/crc8.h"
#include "protocol/frame_crypt.h"

namespace vt {
namespace {

struct ErrorName {
  FrameError error;
  const char* text;
};

constexpr ErrorName kErrorNames[] = {
    {FrameError::kNone, "ok"},
    {FrameError::kShortRead, "short first read"},
    {FrameError::kBadMagic, "bad magic"},
    {FrameError::kBadLength, "bad length"},
    {FrameError::kShortRest, "short frame"},
    {FrameError::kBadCheck, "bad check byte"},
};

uint32_t LengthField(const FrameBuffer& buf) { return LoadLe32(buf.data() + kLengthOffset); }

// A length below 32 holds no whole command code; such a frame is refused
// rather than half-checked.
bool LengthFits(uint32_t length) { return length >= kMinFrameLength && length <= kMaxFrameLength; }

}  // namespace

const char* FrameErrorText(FrameError error) {
  for (const ErrorName& name : kErrorNames) {
    if (name.error == error) return name.text;
  }
  return "unknown frame error";
}

FrameError CheckFrameHead(const FrameBuffer& buf, size_t got, size_t* frame_size) {
  if (got < kMinFrameLength) return FrameError::kShortRead;
  if (std::memcmp(buf.data() + kMagicOffset, kFrameMagic, sizeof kFrameMagic) != 0) {
    return FrameError::kBadMagic;
  }
  const uint32_t length = LengthField(buf);
  if (!LengthFits(length)) return FrameError::kBadLength;
  *frame_size = static_cast<size_t>(length) + 1;
  return FrameError::kNone;
}

FrameError OpenFrame(FrameBuffer& buf) {
  const uint32_t length = LengthField(buf);
  if (!LengthFits(length)) return FrameError::kBadLength;
  FrameCrypt(buf.data() + kBodyOffset, static_cast<int>(length - kBodyOffset),
             buf.data() + kStartBlockOffset, CryptDirection::kDecipher);
  if (Crc8Maxim(buf.data(), static_cast<size_t>(length) + 1) != 0) return FrameError::kBadCheck;
  // Request fields beyond the request's length must read as zero.
  std::fill(buf.begin() + length, buf.end(), uint8_t{0});
  return FrameError::kNone;
}

size_t SealFrame(FrameBuffer& buf, FrameRandom& random) {
  const uint32_t length = LengthField(buf);
  if (length > kMaxFrameLength) return 0;
  std::memcpy(buf.data() + kMagicOffset, kFrameMagic, sizeof kFrameMagic);
  buf[kStartBlockOffset] = static_cast<uint8_t>(random.Next());
  buf[kStartBlockOffset + 1] = static_cast<uint8_t>(random.Next());
  // The check byte covers the plain frame, so it is taken before enciphering.
  buf[length] = Crc8Maxim(buf.data(), length);
  FrameCrypt(buf.data() + kBodyOffset, static_cast<int>(length) - static_cast<int>(kBodyOffset),
             buf.data() + kStartBlockOffset, CryptDirection::kEncipher);
  return static_cast<size_t>(length) + 1;
}

}  // namespace vt
