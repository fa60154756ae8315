// The program's own settings, one machine-wide store of 32-bit values
// (platform/settings_store.h; its path comes from VTSERVER_SETTINGS). Every
// reader falls back to its default when a value is absent or unreadable, and
// every writer ignores failures: the program goes on with what it holds.
//
// The framework's per-user settings (the recent-file list) live elsewhere, in
// QSettings; nothing of the program's own goes there.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/settings_store.h"

namespace vt {

// The value when it is present and readable as a 32-bit number.
std::optional<uint32_t> ReadSetting(const SettingsStore& store, std::string_view name);

// 0 on success, an errno value otherwise; the program's callers ignore it.
int WriteSetting(SettingsStore& store, std::string_view name, uint32_t value);

}  // namespace vt
