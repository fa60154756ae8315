// The headless server's life: the single-instance lock, the loop, the
// signals (SIGHUP restarts, SIGINT and SIGTERM stop), the session server,
// the control channel and the service manager's notices.
#pragma once

#include <string>

#include "server/frame_handler.h"

namespace vt {

class KeyWatch;

struct DaemonConfig {
  std::string settings_path;
  // The single-instance lock's name; empty for InstanceLock::DefaultName().
  std::string lock_name;
  bool verbose = false;
  // The command families; frames of a family left unset go unanswered.
  FrameHandler* command_set = nullptr;
  FrameHandler* legacy = nullptr;
  // Sees every device request; its changes are logged and it is probed.
  KeyWatch* key_watch = nullptr;
  // The control socket; empty: none.
  std::string control_path;
  // Where the HTTP view listens (ADDRESS:PORT); empty: nowhere.
  std::string http_listen;
};

// Runs until SIGINT or SIGTERM. The process's exit status: 0 after a stop,
// 1 when another server holds the lock or the loop cannot be set up.
int RunDaemon(const DaemonConfig& config);

}  // namespace vt
