/*
 * Forwards each read and write to the store unchanged, adding no default, range check or logging.
 */
#include "app/app_settings.h"

namespace vt {

std::optional<uint32_t> ReadSetting(const SettingsStore& store, std::string_view name) {
  return store.Read(name);
}

int WriteSetting(SettingsStore& store, std::string_view name, uint32_t value) {
  return store.Write(name, value);
}

}  // namespace vt
