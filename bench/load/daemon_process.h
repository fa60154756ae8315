// vtserverd as a child process (by default with --emulate-key) on a port of
// its own choosing (its settings file says Port=0), under an instance name of
// its own so it never meets another server on this machine, with its control
// socket in a temporary folder that ends with it, beside its log.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vt::load {

class DaemonProcess {
 public:
  // Starts `program` with `args` and waits until its log says which port it
  // bound; port() is 0 when that failed, and error() says why. `settings_lines`
  // go into its settings file; with the HTTP view in them (or --http),
  // http_port() is where the view is.
  explicit DaemonProcess(const std::string& program,
                         std::vector<std::string> args = {"--emulate-key"},
                         const std::string& settings_lines = {});
  // SIGTERM, then waits for it.
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  uint16_t port() const { return port_; }
  uint16_t http_port() const { return http_port_; }
  pid_t pid() const { return pid_; }
  std::string control_path() const { return (dir_ / "control").string(); }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  uint16_t http_port_ = 0;
  std::string error_;
};

// Resident memory of a process in bytes (VmRSS), 0 when unknown.
size_t ResidentBytes(pid_t pid);

}  // namespace vt::load
