#include "platform/visible_text.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(VisibleTextTest, InvisibleCharactersAndBrokenBytesBecomeEscapesOthersStay) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : {
           Case{"alice", "alice"},
           Case{"J\xC3\xBCrgen \xE6\x9D\x8E", "J\xC3\xBCrgen \xE6\x9D\x8E"},  // other scripts stay
           Case{"txt\xE2\x80\xAE"
                "fdp.exe",
                "txt\\u{202E}fdp.exe"},  // right-to-left override
           Case{"a\xE2\x81\xA6"
                "b\xE2\x80\x8B"
                "c",
                "a\\u{2066}b\\u{200B}c"},  // isolate, zero width
           Case{"\xEF\xBB\xBFx", "\\u{FEFF}x"},
           Case{"bell\x07 esc\x1B[2J", "bell\\u{0007} esc\\u{001B}[2J"},
           Case{"c1\xC2\x9B", "c1\\u{009B}"},             // the 8-bit CSI
           Case{"tag\xF3\xA0\x80\x81", "tag\\u{E0001}"},  // a language tag
           Case{"bad\xFF\xC3", "bad\\xFF\\xC3"},          // not UTF-8, cut short
           Case{"\xC0\xAF", "\\xC0\\xAF"},                // overlong
           Case{"\xED\xA0\x80", "\\xED\\xA0\\x80"},       // a surrogate
           Case{"a\\u{202E}", "a\\\\u{202E}"},            // a written escape is not one
       }) {
    EXPECT_EQ(VisibleText(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace vt
