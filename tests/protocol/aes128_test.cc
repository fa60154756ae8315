/*
 * Checks AES-128 block encryption and decryption against published vectors and against OpenSSL.
 * The fixture turns the test parameter into one implementation, and its helpers call that
 * implementation in two ways: through an expanded key schedule, or straight from the key. Both
 * ways must give the same bytes. A last test checks which implementation is chosen by default.
 */
#include "protocol/aes128.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/protocol/aes_paths.h"
#include "tests/protocol/openssl_reference.h"

namespace vt {
namespace {

using testing::BlockFromHex;
using Block = testing::Block;

// Every test runs on both paths; the AES-instruction one is skipped where the
// processor lacks it.
class Aes128Test : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // A null result means this processor cannot run the path. Skipping in SetUp also keeps the
    // test body from running, so the tests can use aes_ without a check.
    aes_ = testing::AesPath(GetParam());
    if (aes_ == nullptr) GTEST_SKIP() << "no AES instructions on this processor";
  }

  // The schedule is built anew on each call, so no test depends on a key expanded by an earlier
  // one.
  Block Encrypt(const Block& key, const Block& in) const {
    Aes128Schedule schedule;
    aes_->expand_key(key.data(), &schedule);
    Block out;
    aes_->encrypt(schedule, in.data(), out.data());
    return out;
  }

  // Uses the same expand_key as Encrypt, so one schedule layout has to serve both directions.
  Block Decrypt(const Block& key, const Block& in) const {
    Aes128Schedule schedule;
    aes_->expand_key(key.data(), &schedule);
    Block out;
    aes_->decrypt(schedule, in.data(), out.data());
    return out;
  }

  // Takes the way without a schedule held by the caller. The tests compare its result with that of
  // Encrypt for the same key and block.
  Block EncryptWithKey(const Block& key, const Block& in) const {
    Block out;
    aes_->encrypt_with_key(key.data(), in.data(), out.data());
    return out;
  }

  Block DecryptWithKey(const Block& key, const Block& in) const {
    Block out;
    aes_->decrypt_with_key(key.data(), in.data(), out.data());
    return out;
  }

  const Aes128Ops* aes_ = nullptr;
};

// One published example as hex text; each of the three values is a block of 16 bytes, or 32
// digits.
struct KnownAnswer {
  const char* name;
  const char* key;
  const char* plain;
  const char* cipher;
};

constexpr KnownAnswer kKnownAnswers[] = {
    {"appendix B", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"appendix C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
};

TEST_P(Aes128Test, MatchesStandardVectorsBothWays) {
  for (const KnownAnswer& vector : kKnownAnswers) {
    SCOPED_TRACE(vector.name);
    const Block key = BlockFromHex(vector.key);
    const Block plain = BlockFromHex(vector.plain);
    const Block cipher = BlockFromHex(vector.cipher);
    EXPECT_EQ(Encrypt(key, plain), cipher);
    EXPECT_EQ(Decrypt(key, cipher), plain);
    EXPECT_EQ(EncryptWithKey(key, plain), cipher);
    EXPECT_EQ(DecryptWithKey(key, cipher), plain);
  }
}

// Looks at the schedule itself, which encrypting and decrypting alone would not pin down: a layout
// wrong in the same way on both sides could still round-trip. Round 0 is the key unchanged.
TEST_P(Aes128Test, KeyExpansionMatchesAppendixA) {
  Aes128Schedule schedule;
  const Block key = BlockFromHex("2b7e151628aed2a6abf7158809cf4f3c");
  aes_->expand_key(key.data(), &schedule);
  const struct {
    int round;
    const char* words;
  } kRoundKeys[] = {
      {0, "2b7e151628aed2a6abf7158809cf4f3c"},  {1, "a0fafe1788542cb123a339392a6c7605"},
      {2, "f2c295f27a96b9435935807a7359f67f"},  {9, "ac7766f319fadc2128d12941575c006e"},
      {10, "d014f9a8c9ee2589e13f0cc8b6630ca6"},
  };
  for (const auto& expected : kRoundKeys) {
    Block round_key;
    // Round keys lie one after another, 16 bytes each, so round 10 is read from byte 160 up to
    // byte 175.
    std::copy_n(schedule.bytes + 16 * expected.round, 16, round_key.begin());
    EXPECT_EQ(round_key, BlockFromHex(expected.words)) << "round " << expected.round;
  }
}

TEST_P(Aes128Test, MatchesOpenSslOnRandomKeysAndBlocks) {
  // The fixed seed gives the same 500 keys and blocks on every run, so a reported trial number can
  // be reproduced.
  std::mt19937 rng(20240611);
  for (int trial = 0; trial < 500; ++trial) {
    Block key, block;
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : block) b = static_cast<uint8_t>(rng());
    const Block cipher = testing::OpenSslEncrypt(key, block);
    ASSERT_EQ(Encrypt(key, block), cipher) << "trial " << trial;
    ASSERT_EQ(EncryptWithKey(key, block), cipher) << "trial " << trial;
    // Decrypts the random block itself and not the cipher text. Any 16 bytes are a valid AES
    // block, so this tests inputs that did not come from the encryption above.
    ASSERT_EQ(Decrypt(key, block), testing::OpenSslDecrypt(key, block)) << "trial " << trial;
    ASSERT_EQ(DecryptWithKey(key, cipher), block) << "trial " << trial;
  }
}

TEST_P(Aes128Test, WorksInPlace) {
  const Block key = BlockFromHex(kKnownAnswers[1].key);
  Block block = BlockFromHex(kKnownAnswers[1].plain);
  // Input and output are the same memory, so the implementation must not overwrite input bytes it
  // still needs. The decryption below then works on this result and must bring back the plain
  // text.
  aes_->encrypt_with_key(key.data(), block.data(), block.data());
  EXPECT_EQ(block, BlockFromHex(kKnownAnswers[1].cipher));
  aes_->decrypt_with_key(key.data(), block.data(), block.data());
  EXPECT_EQ(block, BlockFromHex(kKnownAnswers[1].plain));
}

// Each value in kAesPaths is handed to SetUp through GetParam, so a path added there runs through
// every TEST_P above.
INSTANTIATE_TEST_SUITE_P(Paths, Aes128Test, testing::kAesPaths, testing::AesPathName);

TEST(Aes128BestTest, PrefersInstructionsWhenPresent) {
  // Compares addresses, not results: the default must be the very object of the chosen path.
  // Aes128Ni gives null where the instructions are not available, and the portable one is then
  // expected.
  EXPECT_EQ(&Aes128Best(), Aes128Ni() != nullptr ? Aes128Ni() : &Aes128Portable());
}

}  // namespace
}  // namespace vt
