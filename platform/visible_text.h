// Text from the network (client names, certificate subjects) made safe to
// show to a person: the characters that would be invisible or would change
// how the text around them is shown (direction controls such as U+202E,
// zero-width characters, control characters) become \u{XXXX}, and bytes
// that are not UTF-8 become \xNN; a backslash is doubled. Everything else, other scripts included,
// is shown as it is. The status page's script keeps the same set.
#pragma once

#include <string>
#include <string_view>

namespace vt {

std::string VisibleText(std::string_view utf8);

}  // namespace vt
