#include "server/codec/crc8.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vt {
namespace {

TEST(Crc8MaximTest, KnownValues) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc8Maxim(check, sizeof check), 0xA1);
  const uint8_t one = 0x01;
  EXPECT_EQ(Crc8Maxim(&one, 1), 0x5E);
  EXPECT_EQ(Crc8Maxim(nullptr, 0), 0x00);
}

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

}  // namespace
}  // namespace vt
