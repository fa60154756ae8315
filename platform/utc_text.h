// A Unix time as operators read it in logs and status: "2026-12-18T11:04:13Z".
#pragma once

#include <cstdint>
#include <string>

namespace vt {

std::string UtcText(int64_t seconds);

}  // namespace vt
