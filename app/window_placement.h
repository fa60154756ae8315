// Where the main window opens and when its placement is remembered. The
// stored values are 32-bit numbers read as signed; the save test is strict so
// that a window at 0,0, minimised, maximised or on a second screen to the
// right of the primary one never overwrites the last normal placement.
// Qt-free so both rules are tested as tables.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/settings_catalogue.h"

namespace vt {

inline constexpr int kDefaultWindowWidth = static_cast<int>(setting::kWndSizeX.default_number);
inline constexpr int kDefaultWindowHeight = static_cast<int>(setting::kWndSizeY.default_number);

struct WindowPlacement {
  int x = static_cast<int>(setting::kWndPosX.default_number);
  int y = static_cast<int>(setting::kWndPosY.default_number);
  int width = kDefaultWindowWidth;
  int height = kDefaultWindowHeight;

  bool operator==(const WindowPlacement&) const = default;
};

// The placement at creation from the stored values (absent: the defaults).
// Sizes of 0 or less become 400 x 300, edges below 0 become 0; there is no
// upper limit, so a stored size larger than the screen is used as it is.
WindowPlacement PlacementFromStored(std::optional<uint32_t> size_x, std::optional<uint32_t> size_y,
                                    std::optional<uint32_t> pos_x, std::optional<uint32_t> pos_y);

// True when `p` may be saved: 0 < x < W, 0 < y < H, 0 < w < W, 0 < h < H,
// all strict, with W x H the primary screen's size.
bool PlacementFitsScreen(const WindowPlacement& p, int screen_width, int screen_height);

}  // namespace vt
