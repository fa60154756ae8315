/*
 * Gives the port to the server first and stores it second, so a failed write is reported but does
 * not undo the first step.
 */
#include "operator/port_change.h"

#include <cstring>

#include "platform/settings_catalogue.h"

namespace vt {

std::string ChangePort(SessionServer& server, SettingsStore& settings, uint32_t port) {
  if (port == server.port()) return {};
  server.set_port(port);
  if (int error = settings.Write(setting::kPort.name, port); error != 0) {
    return "the port is used at the next start, but the settings file could not keep it: " +
           std::string(std::strerror(error));
  }
  return {};
}

}  // namespace vt
