// One exchange with the server's control socket: connect, send one request
// line, read one answer line, all within a time limit.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vt::ctl {

// The answer, or nothing with *error saying why (cannot connect, no answer
// in time, not JSON); *refused, when given, tells whether the socket would
// not let this user connect (its permissions).
std::optional<nlohmann::ordered_json> Exchange(const std::string& socket_path,
                                               const nlohmann::ordered_json& request,
                                               std::chrono::milliseconds timeout,
                                               std::string* error, bool* refused = nullptr);

}  // namespace vt::ctl
