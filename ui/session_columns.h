// The session list's columns: heading, default width in pixels and the
// settings value that remembers the width. All left-aligned, in this order.
#pragma once

#include <array>
#include <cstdint>

namespace vt {

struct SessionColumn {
  const char* heading;
  uint32_t default_width;
  const char* width_setting;
};

inline constexpr std::array<SessionColumn, 4> kSessionColumns = {{
    {"Address", 150, "ColWidth0"},
    {"Name", 150, "ColWidth1"},
    {"Command", 150, "ColWidth2"},
    {"Status", 50, "ColWidth3"},
}};

}  // namespace vt
