/*
 * Prints what the server would run with and collects problems along the way, so one run shows them
 * all instead of stopping at the first. Settings, control socket folder, device folder and key are
 * looked at in that order, and the problems are listed in it. The key is really asked: the
 * DeviceIo goes to a KeyServices, whose Probe comes before the state of each path is read. The
 * exit code depends only on whether the list is empty.
 */
#include "daemon/check_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "guard/access_settings.h"
#include "guard/guard_trade_offs.h"
#include "operator/server_event_text.h"
#include "operator/settings_check.h"
#include "platform/listen_addresses.h"
#include "platform/settings_catalogue.h"
#include "server/key_services.h"
#include "server/session_server.h"

namespace vt {
namespace {

// The folder the control socket goes in, or its parent when the server
// would create it: one of them must be a folder.
std::string ControlFolderProblem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // A bare file name goes in the working directory and "/name" in the root folder, so there is no
  // folder to look for.
  if (slash == std::string::npos || slash == 0) return {};
  const std::string folder = path.substr(0, slash);
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? std::string() : folder + " is not a folder";
  }
  const size_t parent_end = folder.find_last_of('/');
  // For "/run/vt/ctl" the folder is "/run/vt" and the parent "/run". For "/vt/ctl" the folder's
  // last slash is at 0 and the cut would leave an empty name, hence "/".
  const std::string parent = parent_end == 0 ? "/" : folder.substr(0, parent_end);
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "neither " + folder + " nor its parent folder exists";
  }
  return {};
}

}  // namespace

int CheckConfig(const SettingsStore& settings, const std::string& control_path,
                const std::string& device_dir, const std::string& key_where,
                std::unique_ptr<DeviceIo> io, std::span<const IpAddress> default_listen) {
  std::vector<std::string> problems;
  for (const SettingsProblem& problem : CheckSettings(settings)) {
    problems.push_back(FormatSettingsProblem(settings.path(), problem));
  }
  const uint32_t port = ReadNumberSetting(settings, setting::kPort);
  std::cout << "settings file:  " << EscapeForLog(settings.path()) << "\n"
            << "port:           " << port;
  // The low 16 bits are what gets listened on: a setting of 70000 is shown with "listens on 4464".
  if (port > 0xFFFF) std::cout << " (listens on " << (port & 0xFFFF) << ")";
  std::cout << "\nlistening on:   " << ListeningText(ReadListenAddresses(settings, default_listen));
  std::cout << "\ncontrol socket: "
            << (control_path.empty() ? "(none)" : EscapeForLog(control_path))
            << "\nkey:            " << key_where << "\n";
  std::cout << "login guard:\n";
  for (const std::string& line : GuardTradeOffs(ReadAccessSettings(settings).guard)) {
    std::cout << "  " << line << "\n";
  }
  if (!control_path.empty()) {
    if (std::string why = ControlFolderProblem(control_path); !why.empty()) {
      problems.push_back("control socket: " + why);
    }
  }
  if (!device_dir.empty()) {
    struct stat st {};
    if (stat(device_dir.c_str(), &st) != 0) {
      problems.push_back("device folder " + EscapeForLog(device_dir) + ": " + std::strerror(errno));
    } else if (!S_ISDIR(st.st_mode)) {
      problems.push_back("device folder " + EscapeForLog(device_dir) + " is not a folder");
    }
  }
  KeyServices key(std::move(io));
  key.Probe();
  for (DevicePath path : kDevicePaths) {
    const DevicePathState& state = key.watch().state(path);
    // A path with no reachability recorded counts as not reached, so it is reported as a problem.
    const bool reachable = state.reachable.value_or(false);
    // Pads the name and its colon to 16 columns, in line with the values above: a 6-letter name
    // gets 9 spaces. Names must stay within 15 characters, as the subtraction is unsigned.
    std::cout << DevicePathName(path) << ":"
              << std::string(15 - std::strlen(DevicePathName(path)), ' ')
              << (reachable ? "reaches the key" : "does not reach the key") << "\n";
    if (!reachable) {
      problems.push_back(std::string("key: the ") + DevicePathName(path) +
                         " does not reach the key (" + EscapeForLog(state.why) + ")");
    }
  }
  if (problems.empty()) {
    std::cout << "no problems found\n";
    return 0;
  }
  std::cout << problems.size() << (problems.size() == 1 ? " problem:\n" : " problems:\n");
  for (const std::string& problem : problems) std::cout << "  " << problem << "\n";
  return 1;
}

}  // namespace vt
