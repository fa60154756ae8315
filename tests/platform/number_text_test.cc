/*
 * Checks the strict readers for 32-bit numbers and hex bytes: the whole text must fit the form,
 * and anything else gives no value instead of a partly read one.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(NumberTextTest, Uint32IsDecimalOrPrefixedHexAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  };
  // 4294967295 is the largest value; one more, in decimal or in hex, is refused rather than
  // wrapped to 0. Hex digits need the prefix: "0x1f" is 31 but "1f" is nothing.
  const Case cases[] = {
      {"0", 0u},
      {"4294967295", 0xFFFFFFFFu},
      {"0x1f", 31u},
      {"0XFFFFFFFF", 0xFFFFFFFFu},
      {"007", 7u},
      {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"0x0x1", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1f", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUint32(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumberTextTest, HexBytesArePairsOfDigitsInEitherCase) {
  EXPECT_EQ(ParseHexBytes("00aBfF7e"), (std::vector<uint8_t>{0x00, 0xAB, 0xFF, 0x7E}));
  // Empty text is a valid list of no bytes, whereas an odd number of digits gives no value.
  EXPECT_EQ(ParseHexBytes(""), std::vector<uint8_t>{});
  for (const char* bad : {"a", "abc", "0g", "g0", "0x00", " 00", "00 "}) {
    EXPECT_FALSE(ParseHexBytes(bad)) << bad;
  }
}

}  // namespace
}  // namespace vt
