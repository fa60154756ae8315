// The Server Port command's effect, for every way of giving it (the window's
// dialog, the control channel's set_port): the port the server listens on
// at its next start, kept in the settings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/settings_store.h"
#include "server/session_server.h"

namespace vt {

// Empty when done (or when `port` is the port already), else why the
// settings file could not keep it; the server takes it at its next start
// either way, as the window's dialog always did.
std::string ChangePort(SessionServer& server, SettingsStore& settings, uint32_t port);

}  // namespace vt
