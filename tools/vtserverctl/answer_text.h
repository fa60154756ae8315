// The control answers as people read them: the status document as indented
// sections (any section a server adds shows up without a change here) and
// the session list as a table.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vt::ctl {

std::string StatusText(const nlohmann::ordered_json& status);
std::string SessionsTable(const nlohmann::ordered_json& sessions);

}  // namespace vt::ctl
