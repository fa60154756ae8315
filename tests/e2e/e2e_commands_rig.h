// The real programs for the command families' end-to-end tests: vtkeyd on a
// temporary device folder and vtserverd serving it on an ephemeral port, with
// their own settings file and single-instance name so tests run side by side.
// The key's credentials here are test values, handed over by environment.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/program.h"
#include "tests/support/temp_dir.h"

namespace vt::test {

inline constexpr char kRigId[] = "E2EKEY";
inline constexpr uint16_t kRigCode = 4711;
inline constexpr uint16_t kRigStatus = 3;
inline constexpr char kRigSerialHex[] = "0102030405060708";

class CommandRig {
 public:
  // Starts both programs; check ready() (or skip()) afterwards. `settings`
  // comes after "Port=0"; `env` is added to the server's environment.
  explicit CommandRig(const std::string& settings_lines = "",
                      const std::vector<std::string>& server_env = {}) {
    const std::string device_dir = dir_.File("dev");
    key_ = std::make_unique<Program>(
        BuildPath("tools/vtkeyd"),
        std::vector<std::string>{"--dir", device_dir, "--id", kRigId, "--status",
                                 std::to_string(kRigStatus), "--serial", kRigSerialHex},
        std::vector<std::string>{"VTKEY_CODE=" + std::to_string(kRigCode)});
    if (!key_->WaitForLine("ready", milliseconds(10000))) {
      why_ = "vtkeyd did not start: " + key_->output();
      return;
    }
    const std::string settings = dir_.File("vtserver.conf");
    std::ofstream(settings) << "Port=0\n" << settings_lines;
    std::vector<std::string> env = {
        "VTSERVER_DEVICE_DIR=" + device_dir,
        "VTSERVER_INSTANCE_NAME=vt-e2e-commands-" + std::to_string(::getpid()) + "-" + dir_.name()};
    env.insert(env.end(), server_env.begin(), server_env.end());
    server_ = std::make_unique<Program>(
        BuildPath("daemon/vtserverd"),
        std::vector<std::string>{"--settings", settings, "--verbose", "--control", control_path()},
        env);
    auto started = server_->WaitForLine("started:", milliseconds(10000));
    if (!started) {
      why_ = "vtserverd did not start: " + server_->output();
      return;
    }
    if (server_->output().find("no command family is served") != std::string::npos) {
      why_ = "vtserverd serves no command family yet";
      unwired_ = true;
      return;
    }
    if (size_t tls = server_->output().find("TLS listening on port "); tls != std::string::npos) {
      tls_port_ = static_cast<uint16_t>(std::stoi(server_->output().substr(tls + 22)));
    }
    size_t bound = started->find("(bound ");
    if (bound == std::string::npos) {
      why_ = "no bound port in: " + *started;
      return;
    }
    port_ = static_cast<uint16_t>(std::stoi(started->substr(bound + 7)));
  }

  bool ready() const { return port_ != 0; }
  // This vtserverd has not been given the command families: nothing to test.
  bool unwired() const { return unwired_; }
  const std::string& why() const { return why_; }
  uint16_t port() const { return port_; }
  // The TLS port when the settings opened one, else 0.
  uint16_t tls_port() const { return tls_port_; }
  Program& server() { return *server_; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // The server's control socket, in the rig's own folder.
  std::string control_path() const { return dir_.File("control"); }

 private:
  TempDir dir_;
  std::unique_ptr<Program> key_;
  std::unique_ptr<Program> server_;
  uint16_t port_ = 0;
  uint16_t tls_port_ = 0;
  bool unwired_ = false;
  std::string why_;
};

// Starts the rig for a test: skips while vtserverd serves no family, fails
// when a program does not start.
#define VT_START_COMMAND_RIG(rig)                     \
  do {                                                \
    if ((rig).unwired()) GTEST_SKIP() << (rig).why(); \
    ASSERT_TRUE((rig).ready()) << (rig).why();        \
  } while (false)

}  // namespace vt::test
