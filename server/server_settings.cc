/*
 * Settles the port and the caps on connections without a session, the overall cap first because
 * the per-source default is derived from it.
 */
#include "server/server_settings.h"

#include <algorithm>
#include <limits>

#include "platform/open_file_limit.h"
#include "platform/settings_catalogue.h"

namespace vt {

ServerSettings ReadServerSettings(const SettingsStore& settings, size_t rowless_cap_set) {
  ServerSettings read;
  read.port = ReadNumberSetting(settings, setting::kPort);
  if (rowless_cap_set != 0) {
    read.rowless_cap = rowless_cap_set;
  } else if (const uint32_t value =
                 ReadNumberSetting(settings, setting::kMaxConnectionsWithoutSession);
             value > 0) {
    read.rowless_cap = value;
  } else {
    // With 1024 open files allowed this gives 256, and 16 per source below; the floor of 1 keeps a
    // limit under 4 from yielding zero.
    read.rowless_cap = std::max<size_t>(1, static_cast<size_t>(CurrentOpenFileLimit() / 4));
  }
  read.rowless_per_source_cap = rowless_cap_set != 0 ? std::numeric_limits<size_t>::max()
                                                     : std::max<size_t>(1, read.rowless_cap / 16);
  // Comes last so that a positive setting replaces either default above; zero or no value leaves
  // it standing.
  if (const auto value =
          ReadUsableNumber(settings, setting::kMaxConnectionsWithoutSessionPerSource);
      value && *value > 0) {
    read.rowless_per_source_cap = *value;
  }
  return read;
}

}  // namespace vt
