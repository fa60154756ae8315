// The headless server's life: the single-instance lock, the loop, the
// signals (SIGHUP restarts, SIGINT and SIGTERM stop), the session server,
// the control channel and the service manager's notices.
#pragma once

#include <string>

namespace vt {

class KeyServices;

struct DaemonConfig {
  std::string settings_path;
  // The single-instance lock's name; empty for InstanceLock::DefaultName().
  std::string lock_name;
  bool verbose = false;
  // The key's paths and the command families over them; its watch's changes
  // are logged and it is probed. Null: frames go unanswered.
  KeyServices* key = nullptr;
  // The control socket; empty: none.
  std::string control_path;
  // Where the HTTP view listens (ADDRESS:PORT); empty: nowhere.
  std::string http_listen;
};

// Runs until SIGINT or SIGTERM. The process's exit status: 0 after a stop,
// 1 when another server holds the lock or the loop cannot be set up.
int RunDaemon(const DaemonConfig& config);

}  // namespace vt
