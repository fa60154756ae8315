// Fuzzes the frame codec with arbitrary bytes. The first input byte picks the
// mode and the size of the simulated first read; every invariant that a
// reader or a peer relies on is checked, and a broken one aborts.
//   receive: the bytes arrive as a first read and one further read, through
//            CheckFrameHead and OpenFrame; a frame that opens is sealed again
//            and must open to the same body.
//   seal:    the bytes are a plain frame handed to SealFrame.
//   cipher:  both AES paths must agree on the body cipher, both ways.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/byte_order.h"
#include "protocol/aes128.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_crypt.h"

namespace vt {
namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

uint32_t LengthOf(const FrameBuffer& buf) { return LoadLe32(buf.data() + kLengthOffset); }

uint64_t SeedOf(const uint8_t* data, size_t size) {
  uint64_t seed = 0x9E3779B97F4A7C15ULL;
  for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 0x100000001B3ULL;
  return seed;
}

// A frame that opened is in the clear; sealing it again in place (as an answer
// would be) and opening that must give back the same body and bytes 10..27.
void CheckResealRoundTrip(const FrameBuffer& opened, uint64_t seed) {
  const uint32_t length = LengthOf(opened);
  FrameBuffer buf = opened;
  FrameRandom random(seed);
  FrameRandom twin(seed);
  Require(SealFrame(buf, random) == length + 1);
  Require(buf[8] == static_cast<uint8_t>(twin.Next()));
  Require(buf[9] == static_cast<uint8_t>(twin.Next()));
  size_t frame_size = 0;
  Require(CheckFrameHead(buf, kFirstReadSize, &frame_size) == FrameError::kNone);
  Require(frame_size == length + 1);
  Require(OpenFrame(buf) == FrameError::kNone);
  Require(std::equal(buf.begin() + 10, buf.end(), opened.begin() + 10));
}

void FuzzReceive(const uint8_t* data, size_t size, size_t first_read) {
  FrameBuffer buf;
  buf.fill(0xCC);  // what an earlier frame may have left behind
  const size_t got = std::min({first_read, size, kFirstReadSize});
  std::memcpy(buf.data(), data, got);
  size_t frame_size = 0;
  const FrameError head = CheckFrameHead(buf, got, &frame_size);
  Require((head == FrameError::kShortRead) == (got < kMinFrameLength));
  if (head != FrameError::kNone) return;
  Require(std::memcmp(buf.data(), kFrameMagic, sizeof kFrameMagic) == 0);
  Require(frame_size >= kFirstReadSize && frame_size <= kFrameBufferSize);
  Require(frame_size == LengthOf(buf) + 1);

  const size_t rest = frame_size - got;
  if (size - got < rest) return;  // the reader would report a short frame
  std::memcpy(buf.data() + got, data + got, rest);
  const FrameError open = OpenFrame(buf);
  Require(open == FrameError::kNone || open == FrameError::kBadCheck);
  if (open != FrameError::kNone) return;
  const uint32_t length = LengthOf(buf);
  Require(std::all_of(buf.begin() + length, buf.end(), [](uint8_t b) { return b == 0; }));
  CheckResealRoundTrip(buf, SeedOf(data, size));
}

void FuzzSeal(const uint8_t* data, size_t size) {
  FrameBuffer buf{};
  std::memcpy(buf.data(), data, std::min(size, buf.size()));
  const FrameBuffer before = buf;
  const uint32_t length = LengthOf(buf);
  FrameRandom random(SeedOf(data, size));
  const size_t sealed = SealFrame(buf, random);
  if (length > kMaxFrameLength) {
    Require(sealed == 0 && buf == before);
    return;
  }
  Require(sealed == length + 1);
  // Below the smallest frame the seal may write its check byte over its own
  // header; such a frame is refused on arrival, never taken as another.
  if (length < kMinFrameLength) return;
  Require(std::equal(buf.begin() + 10, buf.begin() + kBodyOffset, before.begin() + 10));
  Require(OpenFrame(buf) == FrameError::kNone);
  Require(
      std::equal(buf.begin() + kBodyOffset, buf.begin() + length, before.begin() + kBodyOffset));
}

void FuzzCipher(const uint8_t* data, size_t size) {
  const Aes128Ops* ni = Aes128Ni();
  if (size < kAesBlockSize || ni == nullptr) return;
  const uint8_t* start = data;
  const int count = static_cast<int>(std::min<size_t>(size - kAesBlockSize, kFrameBufferSize));
  uint8_t portable[kFrameBufferSize];
  uint8_t fast[kFrameBufferSize];
  std::memcpy(portable, data + kAesBlockSize, static_cast<size_t>(count));
  std::memcpy(fast, portable, static_cast<size_t>(count));
  FrameCryptWith(Aes128Portable(), portable, count, start, CryptDirection::kEncipher);
  FrameCryptWith(*ni, fast, count, start, CryptDirection::kEncipher);
  Require(std::memcmp(portable, fast, static_cast<size_t>(count)) == 0);
  FrameCryptWith(*ni, fast, count, start, CryptDirection::kDecipher);
  Require(std::memcmp(fast, data + kAesBlockSize, static_cast<size_t>(count)) == 0);
  FrameCryptWith(Aes128Portable(), portable, count, start, CryptDirection::kDecipher);
  Require(std::memcmp(portable, fast, static_cast<size_t>(count)) == 0);
}

}  // namespace
}  // namespace vt

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  // Most inputs go to the receive path, with a first read of 0..33 bytes.
  if (selector < 0xF0) {
    vt::FuzzReceive(data, size, selector % (vt::kFirstReadSize + 1));
  } else if (selector < 0xF8) {
    vt::FuzzSeal(data, size);
  } else {
    vt::FuzzCipher(data, size);
  }
  return 0;
}
