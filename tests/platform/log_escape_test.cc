/*
 * Checks that plain text passes unchanged, that control bytes and bytes from 0x7f up become \xNN,
 * and that quotes and backslashes gain a backslash.
 */
#include "platform/log_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace vt {
namespace {

TEST(LogEscapeTest, NetworkTextsCannotForgeLinesOrDriveTheTerminal) {
  EXPECT_EQ(EscapeForLog("alice"), "alice");
  EXPECT_EQ(EscapeForLog(std::string("a\nvtserverd: x\x1b[2J\"\\\x7f\xc3\xa9", 23)),
            "a\\x0avtserverd: x\\x1b[2J\\\"\\\\\\x7f\\xc3\\xa9");
  // The explicit length 2 keeps the leading NUL, which would otherwise end the string at once.
  EXPECT_EQ(EscapeForLog(std::string("\0z", 2)), "\\x00z");
}

}  // namespace
}  // namespace vt
