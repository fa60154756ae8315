// The machine-wide single-instance lock: an abstract UNIX socket name bound
// for as long as the lock object lives. The kernel drops the name when the
// process ends, however it ends, so a crashed server never leaves a stale
// lock behind. The desktop program and vtserverd take the same name, so only
// one server of either kind runs per machine (per network namespace).
#pragma once

#include <string>
#include <string_view>

namespace vt {

// One fixed identity, shared by every program that serves the key.
inline constexpr char kInstanceGuid[] = "{9C4E7B2A-5D13-4F86-A0E9-3B71C6D28F54}";

class InstanceLock {
 public:
  // VTSERVER_INSTANCE_NAME when set (tests run servers side by side), else
  // "VTServer-" + kInstanceGuid.
  static std::string DefaultName();
  // The lock of a named server, for a machine that runs one server per key:
  // DefaultName's fixed form + "-" + instance. Servers of different instance
  // names do not exclude each other; the desktop program takes the default.
  static std::string NameFor(std::string_view instance);
  // Empty when `instance` may name a server: 1 to 48 characters of letters,
  // digits and "_.:@-" (what a service template's instance name holds);
  // else why not.
  static std::string CheckInstanceName(std::string_view instance);

  explicit InstanceLock(std::string name = DefaultName());
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock. False when another process holds it (error() is
  // EADDRINUSE) or the socket cannot be made (error() says why).
  bool Acquire();
  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace vt
