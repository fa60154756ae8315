// What each of the login guard's settings, as they stand, trades: one line
// per setting, for vtserverd --check-config, so that an operator who turns
// a knob reads what it costs before the server runs with it.
#pragma once

#include <string>
#include <vector>

#include "guard/login_guard.h"

namespace vt {

std::vector<std::string> GuardTradeOffs(const LoginGuardSettings& settings);

}  // namespace vt
