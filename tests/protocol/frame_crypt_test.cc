/*
 * Exercises the frame body cipher on both AES paths, first against expectations built from single
 * OpenSSL block encryptions, then against ReferenceFrameCrypt for sizes 0 to 260. The cipher works
 * in place with a key that changes per block: the start block is the first key, and each later key
 * is the counter, raised by one, XORed with the plain block just handled. Run wraps the in-place
 * call in a copy, so one body can be enciphered, deciphered and compared.
 */
#include "protocol/frame_crypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocol/aes128.h"
#include "tests/protocol/aes_paths.h"
#include "tests/protocol/openssl_reference.h"

namespace vt {
namespace {

using testing::Block;
using testing::OpenSslEncrypt;
using testing::ReferenceFrameCrypt;

// Size and seed alone fix the bytes, so a failing case can be repeated.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

Block RandomBlock(uint32_t seed) {
  const auto bytes = RandomBytes(16, seed);
  Block block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

Block Xor(const Block& a, const uint8_t* b) {
  Block out{};
  for (size_t i = 0; i < 16; ++i) out[i] = a[i] ^ b[i];
  return out;
}

class FrameCryptTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    aes_ = testing::AesPath(GetParam());
    // Skipping in SetUp keeps the test body from running, so Run can dereference aes_ without a
    // check.
    if (aes_ == nullptr) GTEST_SKIP() << "no AES instructions on this processor";
  }

  std::vector<uint8_t> Run(std::vector<uint8_t> data, const Block& start,
                           CryptDirection direction) const {
    FrameCryptWith(*aes_, data.data(), static_cast<int>(data.size()), start.data(), direction);
    return data;
  }

  const Aes128Ops* aes_ = nullptr;
};

// The smallest frame's body is 4 bytes: the tail step alone, under the start block.
TEST_P(FrameCryptTest, FourByteBodyIsTailOnly) {
  const Block start = RandomBlock(1);
  const std::vector<uint8_t> body = {0x64, 0x00, 0x00, 0x00};
  // The tail is XORed with the encryption of a block filled with the tail's length, here sixteen
  // bytes of 4. Deciphering makes the same stream, so the same step undoes it.
  Block fours;
  fours.fill(4);
  const Block stream = OpenSslEncrypt(start, fours);
  const auto sealed = Run(body, start, CryptDirection::kEncipher);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(sealed[i], body[i] ^ stream[i]) << i;
  EXPECT_EQ(Run(sealed, start, CryptDirection::kDecipher), body);
}

// One block, then a 1-byte tail under the key that block left: counter + 1
// XOR the block's plain text.
TEST_P(FrameCryptTest, SeventeenBytesIsOneBlockAndATailUnderTheChainedKey) {
  const Block start = RandomBlock(2);
  const auto body = RandomBytes(17, 3);
  const auto sealed = Run(body, start, CryptDirection::kEncipher);

  Block plain;
  std::copy_n(body.begin(), 16, plain.begin());
  EXPECT_EQ(0, std::memcmp(sealed.data(), OpenSslEncrypt(start, plain).data(), 16));

  Block counter = start;
  // Adds one, with the carry running from byte 0 upward, and stops at the first byte that does not
  // wrap to 0. The condition does all the work, so the loop body is empty.
  for (size_t i = 0; i < 16 && ++counter[i] == 0; ++i) {
  }
  // The tail is 1 byte long, so the block to encrypt is filled with 1.
  Block ones;
  ones.fill(1);
  const Block stream = OpenSslEncrypt(Xor(counter, plain.data()), ones);
  EXPECT_EQ(sealed[16], body[16] ^ stream[0]);
  EXPECT_EQ(Run(sealed, start, CryptDirection::kDecipher), body);
}

// The counter's carry: byte 0 = 0xFF rolls into byte 1, and sixteen 0xFF bytes
// give an all-zero counter, so the second block's key is the first plain block.
TEST_P(FrameCryptTest, CounterCarriesLittleEndianAndDropsTheLastCarry) {
  const auto body = RandomBytes(32, 4);
  Block first, second;
  std::copy_n(body.begin(), 16, first.begin());
  std::copy_n(body.begin() + 16, 16, second.begin());

  Block all_ff;
  all_ff.fill(0xFF);
  auto sealed = Run(body, all_ff, CryptDirection::kEncipher);
  EXPECT_EQ(0, std::memcmp(sealed.data() + 16, OpenSslEncrypt(first, second).data(), 16));

  Block low_ff{};
  low_ff[0] = 0xFF;
  low_ff[1] = 0x41;
  // FF 41 00 ... plus one is 00 42 00 ..., written out by hand so that the carry is not computed
  // by the same kind of loop it checks.
  Block counter{};
  counter[1] = 0x42;
  sealed = Run(body, low_ff, CryptDirection::kEncipher);
  EXPECT_EQ(0, std::memcmp(sealed.data() + 16,
                           OpenSslEncrypt(Xor(counter, first.data()), second).data(), 16));
}

// Every body size a frame can have, and a few start blocks that exercise the
// counter: matches the reference both ways and round-trips.
TEST_P(FrameCryptTest, MatchesReferenceAndRoundTripsForEveryBodySize) {
  Block all_ff;
  all_ff.fill(0xFF);
  Block low_ff{};
  low_ff[0] = 0xFF;
  const Block starts[] = {RandomBlock(5), all_ff, low_ff};
  for (const Block& start : starts) {
    // A frame's body has 4 to 260 bytes (288 - 28); sizes 0 to 3 test the cipher on its own.
    for (size_t size = 0; size <= 260; ++size) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " start[0] " << int{start[0]});
      const auto body = RandomBytes(size, static_cast<uint32_t>(size));
      const auto sealed = Run(body, start, CryptDirection::kEncipher);
      ASSERT_EQ(sealed, ReferenceFrameCrypt(body, start, true));
      ASSERT_EQ(Run(sealed, start, CryptDirection::kDecipher), body);
    }
  }
}

TEST_P(FrameCryptTest, CountOfZeroOrLessChangesNothing) {
  const Block start = RandomBlock(6);
  const auto bytes = RandomBytes(32, 7);
  // -16 is a whole block's size negated, and INT_MIN has no positive counterpart in an int;
  // neither may reach the block or the tail step.
  for (int count : {0, -1, -16, INT_MIN}) {
    for (auto direction : {CryptDirection::kEncipher, CryptDirection::kDecipher}) {
      auto copy = bytes;
      FrameCryptWith(*aes_, copy.data(), count, start.data(), direction);
      EXPECT_EQ(copy, bytes) << count;
    }
  }
}

// The path's name becomes the end of each test's name, where Google Test takes only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, FrameCryptTest, testing::kAesPaths, testing::AesPathName);

TEST(FrameCryptDefaultTest, UsesTheSameCipherAsTheReference) {
  const Block start = RandomBlock(8);
  auto body = RandomBytes(260, 9);
  const auto expected = ReferenceFrameCrypt(body, start, true);
  // No AES path is passed in here, unlike in the tests above. 260 bytes are 16 blocks and a 4-byte
  // tail, so both steps run.
  FrameCrypt(body.data(), static_cast<int>(body.size()), start.data(), CryptDirection::kEncipher);
  EXPECT_EQ(body, expected);
}

}  // namespace
}  // namespace vt
