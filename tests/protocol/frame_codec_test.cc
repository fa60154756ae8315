/*
 * Checks that SealFrame, CheckFrameHead and OpenFrame agree on one wire layout and refuse frames
 * that break it. Frames are laid out by MakePlainFrame, sealed in place, and then compared, opened
 * again or damaged first. A sealed frame takes length + 1 bytes, the last being the check byte at
 * offset length. SealFrame draws two random bytes, so the tests that predict them run a second
 * FrameRandom with the same seed beside it.
 */
#include "protocol/frame_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "protocol/crc8.h"
#include "tests/protocol/openssl_reference.h"

namespace vt {
namespace {

// A request as a client lays it out before sealing: length field, start
// block, reserved bytes and a body with a recognisable pattern.
FrameBuffer MakePlainFrame(int32_t length) {
  // Zero-filled first, so bytes 0 to 3 stay 0 and the magic is left for SealFrame to write. The
  // length is not checked, which lets tests pass 289 or -1, and the pattern runs to the end of the
  // buffer whatever the length says.
  FrameBuffer buf{};
  StoreLeI32(buf.data() + kLengthOffset, length);
  for (size_t i = kStartBlockOffset; i < kBodyOffset; ++i) buf[i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t i = kBodyOffset; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 7 + 3);
  return buf;
}

TEST(FrameErrorTextTest, NamesEveryReason) {
  EXPECT_STREQ(FrameErrorText(FrameError::kShortRead), "short first read");
  EXPECT_STREQ(FrameErrorText(FrameError::kBadMagic), "bad magic");
  EXPECT_STREQ(FrameErrorText(FrameError::kBadLength), "bad length");
  EXPECT_STREQ(FrameErrorText(FrameError::kShortRest), "short frame");
  EXPECT_STREQ(FrameErrorText(FrameError::kBadCheck), "bad check byte");
}

// The sealed bytes, checked against an independent build of the envelope:
// header in the clear, check byte over the plain frame, body enciphered with
// the start block as it stands after bytes 8 and 9 were drawn.
TEST(SealFrameTest, ProducesTheEnvelopeByteForByte) {
  // The body is length - 28 bytes, so these give a tail of 4, a tail of 12, exactly one block, one
  // block and 1 byte, and 16 blocks and 4 bytes.
  for (int32_t length : {32, 40, 44, 45, 288}) {
    SCOPED_TRACE(length);
    const FrameBuffer plain = MakePlainFrame(length);
    FrameBuffer buf = plain;
    FrameRandom random(42);
    FrameRandom twin(42);
    ASSERT_EQ(SealFrame(buf, random), static_cast<size_t>(length) + 1);

    FrameBuffer expected = plain;
    std::memcpy(expected.data(), "VTIP", 4);
    // The order is fixed: the twin's first draw goes to byte 8 and its second to byte 9, the check
    // byte then covers both, and only afterwards is the body enciphered.
    expected[8] = static_cast<uint8_t>(twin.Next());
    expected[9] = static_cast<uint8_t>(twin.Next());
    expected[length] = Crc8Maxim(expected.data(), static_cast<size_t>(length));
    testing::Block start;
    std::copy_n(expected.begin() + kStartBlockOffset, 16, start.begin());
    const auto body = testing::ReferenceFrameCrypt(
        std::vector<uint8_t>(expected.begin() + kBodyOffset, expected.begin() + length), start,
        true);
    std::copy(body.begin(), body.end(), expected.begin() + kBodyOffset);
    // The whole buffer is compared, so the bytes after the check byte must still hold the plain
    // pattern.
    EXPECT_EQ(buf, expected);
  }
}

TEST(SealFrameTest, AnswerKeepsRequestBytes10To27AndDrawsBytes8And9) {
  FrameBuffer buf = MakePlainFrame(36);
  const FrameBuffer request = buf;
  FrameRandom random(7);
  FrameRandom twin(7);
  ASSERT_EQ(SealFrame(buf, random), 37u);
  EXPECT_EQ(buf[8], static_cast<uint8_t>(twin.Next()));
  EXPECT_EQ(buf[9], static_cast<uint8_t>(twin.Next()));
  // These are the rest of the start block (to byte 23) and the four reserved bytes.
  EXPECT_TRUE(std::equal(buf.begin() + 10, buf.begin() + 28, request.begin() + 10));
}

TEST(SealFrameTest, RefusesLengthsAbove288AsUnsignedAndLeavesTheBufferAlone) {
  // Read as unsigned, -1 is 4294967295 and INT32_MIN is 2147483648, so a single upper limit
  // refuses the negative lengths too.
  for (int32_t length : {289, 1000, -1, -28, INT32_MIN}) {
    FrameBuffer buf = MakePlainFrame(length);
    const FrameBuffer before = buf;
    FrameRandom random(1);
    EXPECT_EQ(SealFrame(buf, random), 0u) << length;
    EXPECT_EQ(buf, before) << length;
  }
}

TEST(OpenFrameTest, RoundTripsEveryLengthAndAcceptsA32ByteFirstRead) {
  FrameRandom random(3);
  for (int32_t length = 32; length <= 288; ++length) {
    SCOPED_TRACE(length);
    const FrameBuffer plain = MakePlainFrame(length);
    FrameBuffer buf = plain;
    const size_t wire = SealFrame(buf, random);
    ASSERT_EQ(wire, static_cast<size_t>(length) + 1);
    // The smallest frame has 33 bytes on the wire, but 32 already hold the magic and the length.
    // Both counts must pass and report the full wire size, which comes from the length field and
    // not from what was read.
    for (size_t got : {size_t{32}, size_t{33}}) {
      size_t frame_size = 0;
      ASSERT_EQ(CheckFrameHead(buf, got, &frame_size), FrameError::kNone);
      ASSERT_EQ(frame_size, wire);
    }
    ASSERT_EQ(OpenFrame(buf), FrameError::kNone);
    // The comparison starts at the body because sealing rewrote the magic and bytes 8 and 9.
    EXPECT_TRUE(
        std::equal(buf.begin() + kBodyOffset, buf.begin() + length, plain.begin() + kBodyOffset));
  }
}

// A READ request of length 40 in a buffer full of an earlier, longer frame:
// from offset 40 on, the check byte's place included, everything reads 0.
TEST(OpenFrameTest, ClearsEverythingFromTheLengthOn) {
  FrameBuffer buf = MakePlainFrame(40);
  FrameRandom random(9);
  ASSERT_EQ(SealFrame(buf, random), 41u);
  std::fill(buf.begin() + 41, buf.end(), uint8_t{0xAA});
  ASSERT_EQ(OpenFrame(buf), FrameError::kNone);
  EXPECT_TRUE(std::all_of(buf.begin() + 40, buf.end(), [](uint8_t b) { return b == 0; }));
  // The last body byte, 276 cut to 8 bits = 20, is still there, so the clearing does not start a
  // byte early.
  EXPECT_EQ(buf[39], static_cast<uint8_t>(39 * 7 + 3));
}

// Build a valid frame, change one named byte, expect one exact reason.
TEST(FrameCorruptionTest, EachDamagedByteGivesItsReason) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t new_value;
    FrameError expected;
  };
  constexpr int32_t kLength = 45;  // one whole block and a 1-byte tail
  // The length is little-endian and 45 is 0x2D: 0x01 in byte 5 makes 0x012D = 301, and 0x80 in
  // byte 7 sets the sign bit. 46 and 44 are lengths a frame may have, so they pass the head and
  // fail at the check byte, which covers the length field and is looked for at offset length.
  const Case cases[] = {
      {"magic byte 0", 0, 'v', FrameError::kBadMagic},
      {"magic byte 1", 1, 'X', FrameError::kBadMagic},
      {"magic byte 2", 2, 0, FrameError::kBadMagic},
      {"magic byte 3", 3, 'P', FrameError::kBadMagic},
      {"length one more", 4, kLength + 1, FrameError::kBadCheck},
      {"length one less", 4, kLength - 1, FrameError::kBadCheck},
      {"length 31", 4, 31, FrameError::kBadLength},
      {"length 0", 4, 0, FrameError::kBadLength},
      {"length above 288", 5, 0x01, FrameError::kBadLength},
      {"length negative", 7, 0x80, FrameError::kBadLength},
      {"start block byte 8", 8, 0x00, FrameError::kBadCheck},
      {"start block byte 23", 23, 0x00, FrameError::kBadCheck},
      {"reserved byte 24", 24, 0x5A, FrameError::kBadCheck},
      {"body code byte 28", 28, 0x00, FrameError::kBadCheck},
      {"body tail byte 44", 44, 0x00, FrameError::kBadCheck},
      {"check byte", kLength, 0x00, FrameError::kBadCheck},
  };
  FrameBuffer sealed = MakePlainFrame(kLength);
  FrameRandom random(11);
  ASSERT_EQ(SealFrame(sealed, random), static_cast<size_t>(kLength) + 1);
  for (const Case& c : cases) {
    // Each case starts from the intact frame. Magic byte 3 already is 'P', so that case stores the
    // complement, 0xAF.
    FrameBuffer buf = sealed;
    // A new value equal to the old one would test nothing.
    buf[c.offset] = buf[c.offset] == c.new_value ? static_cast<uint8_t>(~c.new_value) : c.new_value;
    size_t frame_size = 0;
    // OpenFrame runs only if the head passed, so the reason seen is that of the first step to
    // refuse.
    FrameError error = CheckFrameHead(buf, kFirstReadSize, &frame_size);
    if (error == FrameError::kNone) error = OpenFrame(buf);
    EXPECT_EQ(error, c.expected) << c.what << ": " << FrameErrorText(error);
  }
}

TEST(CheckFrameHeadTest, RefusesAShortFirstReadWhateverFollows) {
  FrameBuffer buf = MakePlainFrame(40);
  FrameRandom random(13);
  ASSERT_EQ(SealFrame(buf, random), 41u);
  size_t frame_size = 0;
  // The frame itself is sound, so the byte count alone decides; 31 is one below the 32 accepted
  // above.
  for (size_t got : {0u, 1u, 31u}) {
    EXPECT_EQ(CheckFrameHead(buf, got, &frame_size), FrameError::kShortRead) << got;
  }
}

TEST(OpenFrameTest, RefusesALengthThatDoesNotFitWithoutTouchingTheBuffer) {
  for (int32_t length : {0, 31, 289, -1}) {
    FrameBuffer buf = MakePlainFrame(length);
    // MakePlainFrame leaves the magic at 0; writing it here makes the length the only thing wrong
    // with the head. 31 and 289 are the nearest values outside 32 to 288.
    std::memcpy(buf.data(), "VTIP", 4);
    const FrameBuffer before = buf;
    EXPECT_EQ(OpenFrame(buf), FrameError::kBadLength) << length;
    EXPECT_EQ(buf, before) << length;
  }
}

}  // namespace
}  // namespace vt
