// The headless server's life: the single-instance lock, the loop, the
// signals (SIGHUP reloads the settings, SIGINT and SIGTERM stop), the session server,
// the control channel and the service manager's notices.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/ip_address.h"

namespace vt {

struct DaemonConfig {
  std::string settings_path;
  // The single-instance lock's name; empty for InstanceLock::DefaultName().
  std::string lock_name;
  // The instance name (--instance), as the DNS-SD announcement carries it.
  std::string instance;
  bool verbose = false;
  // The key's endpoints (the device folder's, or the emulated key in
  // process); not null. Every change of its paths' reachability is logged.
  std::unique_ptr<DeviceIo> key;
  // The key answers at once, in process (--emulate-key without --latency):
  // its requests run on the loop itself, sparing each one two thread hops.
  bool key_answers_at_once = false;
  // The control socket; empty: none.
  std::string control_path;
  // Where the HTTP view listens (ADDRESS:PORT); empty: nowhere.
  std::string http_listen;
  // One line for each command-line option that overrides a setting, logged
  // once at start.
  std::vector<std::string> overrides;
  // The addresses listened on when the settings give no ListenAddress;
  // empty: the server's own default (every IPv4 address).
  std::vector<IpAddress> default_listen_addresses;
};

// Runs until SIGINT or SIGTERM. The process's exit status: 0 after a stop,
// 1 when another server holds the lock or the loop cannot be set up.
int RunDaemon(DaemonConfig config);

}  // namespace vt
