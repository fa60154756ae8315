// Where the operator's control socket is: one rule for the servers that open
// it and the control client that looks for it.
#pragma once

#include <string>

#include "platform/settings_catalogue.h"
#include "platform/settings_store.h"

namespace vt {

// Empty when `path` can name a UNIX socket: absolute and short enough.
std::string ControlSocketPathProblem(const std::string& path);

// VTSERVER_CONTROL when set (empty: no control socket), else the
// ControlSocket setting (setting::kControlSocket) when it is usable, else
// its default.
std::string ControlSocketPath(const SettingsStore& settings);

}  // namespace vt
