// Where the main window opens and when its placement is remembered. The
// stored values are 32-bit numbers read as signed; the save test is strict so
// that a window at 0,0, minimised, maximised or on a second screen to the
// right of the primary one never overwrites the last normal placement.
// Qt-free so both rules are tested as tables.
#pragma once

#include <cstdint>
#include <optional>

namespace vt {

inline constexpr int kDefaultWindowWidth = 400;
inline constexpr int kDefaultWindowHeight = 300;

inline constexpr const char* kSettingWndSizeX = "WndSizeX";
inline constexpr const char* kSettingWndSizeY = "WndSizeY";
inline constexpr const char* kSettingWndPosX = "WndPosX";
inline constexpr const char* kSettingWndPosY = "WndPosY";

struct WindowPlacement {
  int x = 0;
  int y = 0;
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
