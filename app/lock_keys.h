// The keyboard's lock states for the status bar's CAP, NUM and SCRL panes,
// read from the X server's keyboard indicators. Where there is no X server
// (Wayland, the offscreen platform) nothing can be read and the panes stay
// empty.
#pragma once

#include <optional>

namespace vt {

struct LockKeys {
  bool caps = false;
  bool num = false;
  bool scroll = false;
};

std::optional<LockKeys> ReadLockKeys();

}  // namespace vt
