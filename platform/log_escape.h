// Text from outside (client names, paths, settings values) made safe for a
// log line or a terminal: nobody can forge a line or drive the terminal with
// what they send.
#pragma once

#include <string>
#include <string_view>

namespace vt {

// Printable ASCII stays; '"' and '\\' are escaped; every other byte becomes \xNN.
std::string EscapeForLog(std::string_view text);

}  // namespace vt
