// vtkeyd as a child process serving a device folder of its own (in a
// temporary folder that ends with it), with the demonstration credentials
// and an optional latency per transaction. Stop() and Resume() send SIGSTOP
// and SIGCONT: a key that hangs and comes back.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vt::load {

class KeyProcess {
 public:
  KeyProcess(const std::string& program, int latency_ms);
  ~KeyProcess();
  KeyProcess(const KeyProcess&) = delete;
  KeyProcess& operator=(const KeyProcess&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::string device_dir() const { return (dir_ / "dev").string(); }
  void Stop();
  void Resume();

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string error_;
};

// The vtkeyd beside the running program's vtserverd in a build folder.
std::string DefaultKeyProgram();

}  // namespace vt::load
