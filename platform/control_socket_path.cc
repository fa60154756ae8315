#include "platform/control_socket_path.h"

#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace vt {
namespace {

std::string InstanceTail(std::string_view instance) {
  return instance.empty() ? "/control" : "/" + std::string(instance) + "/control";
}

// VTSERVER_CONTROL, else a usable ControlSocket setting; nothing when neither names one.
std::optional<std::string> NamedPath(const SettingsStore& settings) {
  if (const char* env = std::getenv("VTSERVER_CONTROL"); env != nullptr) return env;
  std::optional<std::string> path = settings.ReadText(setting::kControlSocket.name);
  if (path && ControlSocketPathProblem(*path).empty()) return path;
  return std::nullopt;
}

}  // namespace

std::string ControlSocketPathProblem(const std::string& path) {
  if (path.empty() || path[0] != '/') return "is not an absolute path";
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return "is too long for a socket path";
  return {};
}

std::string SystemControlSocket(std::string_view instance) {
  // The catalogue's default is the default instance's socket.
  if (instance.empty()) return std::string(setting::kControlSocket.default_text);
  return "/run/vtserver" + InstanceTail(instance);
}

std::string DefaultControlSocketFor(bool root, const char* runtime_dir, std::string_view instance) {
  if (root || runtime_dir == nullptr || runtime_dir[0] != '/') return SystemControlSocket(instance);
  return std::string(runtime_dir) + "/vtserver" + InstanceTail(instance);
}

std::string DefaultControlSocket(std::string_view instance) {
  return DefaultControlSocketFor(geteuid() == 0, std::getenv("XDG_RUNTIME_DIR"), instance);
}

std::string ControlSocketPath(const SettingsStore& settings, std::string_view instance) {
  return NamedPath(settings).value_or(DefaultControlSocket(instance));
}

std::vector<std::string> ControlSocketCandidates(const SettingsStore& settings,
                                                 std::string_view instance) {
  if (std::optional<std::string> named = NamedPath(settings); named && !named->empty()) {
    return {*named};
  }
  std::vector<std::string> candidates = {DefaultControlSocket(instance)};
  if (candidates[0] != SystemControlSocket(instance)) {
    candidates.push_back(SystemControlSocket(instance));
  }
  return candidates;
}

}  // namespace vt
