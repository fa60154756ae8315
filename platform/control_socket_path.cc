#include "platform/control_socket_path.h"

#include <sys/un.h>

#include <cstdlib>
#include <optional>

namespace vt {

std::string ControlSocketPathProblem(const std::string& path) {
  if (path.empty() || path[0] != '/') return "is not an absolute path";
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return "is too long for a socket path";
  return {};
}

std::string ControlSocketPath(const SettingsStore& settings) {
  if (const char* env = std::getenv("VTSERVER_CONTROL"); env != nullptr) return env;
  std::optional<std::string> path = settings.ReadText(setting::kControlSocket.name);
  if (path && ControlSocketPathProblem(*path).empty()) return *path;
  return std::string(setting::kControlSocket.default_text);
}

}  // namespace vt
