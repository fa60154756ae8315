// Where the operator's control socket is: one rule for the servers that open
// it and the control client that looks for it.
#pragma once

#include <string>
#include <string_view>

#include "platform/settings_store.h"

namespace vt {

// The setting that names the control socket, and its default.
inline constexpr char kControlSocketSetting[] = "ControlSocket";
inline constexpr char kDefaultControlSocket[] = "/run/vtserver/control";

// Empty when `path` can name a UNIX socket: absolute and short enough.
std::string ControlSocketPathProblem(const std::string& path);

// The control socket of the server of instance `instance` (a name that
// InstanceLock::CheckInstanceName accepts).
std::string InstanceControlSocketPath(std::string_view instance);

// VTSERVER_CONTROL when set (empty: no control socket), else the
// ControlSocket setting when it is usable, else the default.
std::string ControlSocketPath(const SettingsStore& settings);

}  // namespace vt
