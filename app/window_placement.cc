#include "app/window_placement.h"

namespace vt {
namespace {

// The store keeps unsigned 32-bit numbers; the placement reads them signed.
int AsSigned(uint32_t value) { return static_cast<int32_t>(value); }

}  // namespace

WindowPlacement PlacementFromStored(std::optional<uint32_t> size_x, std::optional<uint32_t> size_y,
                                    std::optional<uint32_t> pos_x, std::optional<uint32_t> pos_y) {
  WindowPlacement p;
  if (size_x) p.width = AsSigned(*size_x);
  if (p.width <= 0) p.width = kDefaultWindowWidth;
  if (size_y) p.height = AsSigned(*size_y);
  if (p.height <= 0) p.height = kDefaultWindowHeight;
  if (pos_x) p.x = AsSigned(*pos_x);
  if (p.x < 0) p.x = 0;
  if (pos_y) p.y = AsSigned(*pos_y);
  if (p.y < 0) p.y = 0;
  return p;
}

bool PlacementFitsScreen(const WindowPlacement& p, int screen_width, int screen_height) {
  return 0 < p.x && p.x < screen_width && 0 < p.y && p.y < screen_height && 0 < p.width &&
         p.width < screen_width && 0 < p.height && p.height < screen_height;
}

}  // namespace vt
