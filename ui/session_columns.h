// The session list's columns: heading and the settings row that remembers
// the width (its default is the width at first start, in pixels). All
// left-aligned, in this order.
#pragma once

#include <array>
#include <cstdint>

#include "platform/settings_catalogue.h"

namespace vt {

struct SessionColumn {
  const char* heading;
  const SettingRow* width;
};

inline constexpr std::array<SessionColumn, 4> kSessionColumns = {{
    {"Address", &setting::kColWidth0},
    {"Name", &setting::kColWidth1},
    {"Command", &setting::kColWidth2},
    {"Status", &setting::kColWidth3},
}};

}  // namespace vt
