// The session server's own settings, read in one place into one value that
// a start and a reload both apply whole, so that a reload can never apply
// one of two related values and keep the other. (The login guard and the
// listeners read theirs likewise, each in one place, at each start and
// reload.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/settings_store.h"

namespace vt {

struct ServerSettings {
  uint32_t port = 0;
  // Connections without a session that may be open at once, and from one source.
  size_t rowless_cap = 1;
  size_t rowless_per_source_cap = 1;
};

// `rowless_cap_set`: a cap set by hand (0: none), which then stands for the
// setting, and leaves only the setting to limit a source (tests from one
// loopback address).
ServerSettings ReadServerSettings(const SettingsStore& settings, size_t rowless_cap_set);

}  // namespace vt
