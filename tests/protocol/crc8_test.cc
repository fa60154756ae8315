/*
 * Pins the CRC-8 routines to known values, then uses the byte-wise table as the yardstick for the
 * faster ones. The random data come from generators with fixed seeds, so a failure repeats on the
 * next run. The clmul path joins the comparison only where Crc8MaximClmul returns a function, so a
 * run without it still passes.
 */
#include "protocol/crc8.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vt {
namespace {

TEST(Crc8MaximTest, KnownValues) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc8Maxim(check, sizeof check), 0xA1);
  EXPECT_EQ(Crc8MaximBytewise(check, sizeof check), 0xA1);
  const uint8_t one = 0x01;
  EXPECT_EQ(Crc8Maxim(&one, 1), 0x5E);
  EXPECT_EQ(Crc8Maxim(nullptr, 0), 0x00);
}

// The CRC starts at zero and has no final inversion, so running it on over its own check byte
// leaves 0.
TEST(Crc8MaximTest, MessageFollowedByItsCheckByteGivesZero) {
  std::mt19937 rng(7);
  for (size_t size : {1u, 9u, 32u, 288u}) {
    std::vector<uint8_t> message(size);
    for (auto& b : message) b = static_cast<uint8_t>(rng());
    message.push_back(Crc8Maxim(message.data(), message.size()));
    EXPECT_EQ(Crc8Maxim(message.data(), message.size()), 0) << size;
    message[0] ^= 0x01;  // any single-bit error is caught
    EXPECT_NE(Crc8Maxim(message.data(), message.size()), 0) << size;
  }
}

// Every fast path equals the byte-wise table for every length a frame can
// have (and a little more) at every alignment of its first byte.
TEST(Crc8MaximTest, FastPathsEqualTheBytewiseTable) {
  struct Path {
    const char* name;
    Crc8Function compute;
  };
  std::vector<Path> paths = {
      {"chosen", &Crc8Maxim},
      {"sliced", [](const uint8_t* d, size_t n) { return Crc8MaximSliced(d, n); }},
  };
  if (Crc8MaximClmul() != nullptr) paths.push_back({"clmul", Crc8MaximClmul()});

  std::mt19937 rng(0xC8C8);
  // Sixteen spare bytes let the longest run start at the highest alignment: 15 + 300 = 315 of the
  // 316 bytes.
  std::vector<uint8_t> buffer(300 + 16);
  for (size_t size = 0; size <= 300; ++size) {
    for (size_t align = 0; align < 16; ++align) {
      for (auto& b : buffer) b = static_cast<uint8_t>(rng());
      const uint8_t* data = buffer.data() + align;
      const uint8_t expected = Crc8MaximBytewise(data, size);
      for (const Path& path : paths) {
        ASSERT_EQ(path.compute(data, size), expected)
            << path.name << " size " << size << " alignment " << align;
      }
    }
  }
}

TEST(Crc8MaximTest, SlicedContinuesARunningValue) {
  std::vector<uint8_t> message(277);
  std::mt19937 rng(3);
  for (auto& b : message) b = static_cast<uint8_t>(rng());
  // Splits 0 and 277 make one of the two calls empty, and an empty call must hand the running
  // value through unchanged.
  for (size_t split : {0u, 1u, 7u, 8u, 100u, 277u}) {
    uint8_t crc = Crc8MaximSliced(message.data(), split);
    crc = Crc8MaximSliced(message.data() + split, message.size() - split, crc);
    EXPECT_EQ(crc, Crc8MaximBytewise(message.data(), message.size())) << split;
  }
}

}  // namespace
}  // namespace vt
