#include "app/port_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vt {
namespace {

struct PortCase {
  const char* text;
  std::optional<uint32_t> port;
};

TEST(PortTextTest, ReadsAsPercentU) {
  const PortCase kCases[] = {
      {"5000", 5000u},
      {"  5000  ", 5000u},
      {"\t\n5000", 5000u},
      {"0", 0u},
      {"50a", 50u},
      {"70000", 70000u},
      {"+80", 80u},
      {"-1", 4294967295u},
      {"-4954", 4294962342u},
      {"4294967295", 4294967295u},
      {"4294967296", 0u},  // wraps in 32 bits, no range check
      {"007", 7u},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"a50", std::nullopt},
      {"-", std::nullopt},
      {"+ 5", std::nullopt},
      {"- 5", std::nullopt},
      {"0x10", 0u},  // "%u" reads the 0 and stops at the x
  };
  for (const PortCase& c : kCases) {
    EXPECT_EQ(ParsePortText(c.text), c.port) << '"' << c.text << '"';
  }
}

TEST(PortTextTest, ReadsOnlyTheFirst63Characters) {
  std::string blanks(62, ' ');
  EXPECT_EQ(ParsePortText(blanks + "7"), 7u);
  EXPECT_EQ(ParsePortText(blanks + " 7"), std::nullopt);
  EXPECT_EQ(ParsePortText(blanks + "78"), 7u);
}

TEST(PortTextTest, FormatsUnsigned) {
  EXPECT_EQ(FormatPort(4954), "4954");
  EXPECT_EQ(FormatPort(4294967295u), "4294967295");
}

}  // namespace
}  // namespace vt
