// Where the operator's control socket is: one rule for the servers that open
// it and the control client that looks for it.
//
// Each server instance has its own socket, so a second server never takes
// the first one's: /run/vtserver/control for the default instance,
// /run/vtserver/NAME/control for instance NAME. A user other than root who
// runs a server by hand cannot create folders in /run; with
// XDG_RUNTIME_DIR set, its server listens at $XDG_RUNTIME_DIR/vtserver[/NAME]/control.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_catalogue.h"
#include "platform/settings_store.h"

namespace vt {

// The group whose members may read the server's state over the control
// socket; what a refused user is told to ask for.
inline constexpr char kControlGroup[] = "vtserver-admin";

// Empty when `path` can name a UNIX socket: absolute and short enough.
std::string ControlSocketPathProblem(const std::string& path);

// The machine's socket for `instance` (empty: the default instance).
std::string SystemControlSocket(std::string_view instance);
// The socket a server of this process's user opens when nothing names one:
// the system's for root or without XDG_RUNTIME_DIR, else the user's own.
std::string DefaultControlSocket(std::string_view instance);
// The same for a process that is root or not, with this XDG_RUNTIME_DIR (or null).
std::string DefaultControlSocketFor(bool root, const char* runtime_dir, std::string_view instance);

// VTSERVER_CONTROL when set (empty: no control socket), else the
// ControlSocket setting when it is usable, else DefaultControlSocket.
std::string ControlSocketPath(const SettingsStore& settings, std::string_view instance = {});

// Where a control client looks, in order: VTSERVER_CONTROL or the setting
// when given (that path alone), else the user's own socket (when it differs
// from the system's) and then the system's.
std::vector<std::string> ControlSocketCandidates(const SettingsStore& settings,
                                                 std::string_view instance = {});

}  // namespace vt
