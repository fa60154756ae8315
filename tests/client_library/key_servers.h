// One emulated key (vtkeyd serving a folder) and several vtserverd on it,
// each on a port of its own with its own instance name and control socket,
// all in the test's folder: what a client that fails over needs to face.
// Used by the tests and the failover benchmark alike (no test framework here).
#pragma once

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/include/vtclient/vtclient.h"
#include "tests/e2e/program.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace vt::test {

inline constexpr char kKeyId[] = "FAILOVER";
inline constexpr uint16_t kKeyCode = 4242;

class KeyServers {
 public:
  explicit KeyServers(size_t count) : servers_(count) {
    key_ = std::make_unique<Program>(
        BuildPath("tools/vtkeyd"),
        std::vector<std::string>{"--dir", dir_.File("dev"), "--id", kKeyId},
        std::vector<std::string>{"VTKEY_CODE=" + std::to_string(kKeyCode)});
    if (!key_->WaitForLine("ready", milliseconds(10000))) {
      why_ = "vtkeyd did not start: " + key_->output();
      return;
    }
    for (size_t i = 0; i < count; ++i) {
      servers_[i].port = FreePort();
      if (!Start(i)) return;
    }
  }

  bool ready() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  Program& key() { return *key_; }
  Program& server(size_t i) { return *servers_[i].program; }
  uint16_t port(size_t i) const { return servers_[i].port; }
  std::string address(size_t i) const { return "127.0.0.1:" + std::to_string(port(i)); }
  std::string control(size_t i) const { return dir_.File("control-" + std::to_string(i)); }

  // Starts server i (again) on its port; false with why() when it did not.
  bool Start(size_t i) {
    const std::string settings = dir_.File("server-" + std::to_string(i) + ".conf");
    std::ofstream(settings) << "Port=" << servers_[i].port << "\n";
    const std::string instance =
        "vt-failover-" + std::to_string(::getpid()) + "-" + dir_.name() + "-" + std::to_string(i);
    servers_[i].program = std::make_unique<Program>(
        BuildPath("daemon/vtserverd"),
        std::vector<std::string>{"--settings", settings, "--device-dir", dir_.File("dev"),
                                 "--instance", instance, "--control", control(i)});
    if (!servers_[i].program->WaitForLine("started:", milliseconds(10000))) {
      why_ = "vtserverd " + std::to_string(i) + " did not start: " + servers_[i].program->output();
      return false;
    }
    return true;
  }

  // A session over the servers in order, for the test's own timeouts;
  // *error gets vtc_open's result.
  vtc_session* Open(const std::vector<size_t>& order, int timeout_ms = 5000,
                    int reconnect_ms = 10000, int* error = nullptr) {
    vtc_config* config = vtc_config_new();
    for (size_t i : order) vtc_config_add_server(config, address(i).c_str());
    vtc_config_set_timeout(config, timeout_ms);
    vtc_config_set_reconnect(config, reconnect_ms);
    vtc_session* session = nullptr;
    int opened = vtc_open(config, &session);
    vtc_config_free(config);
    if (error != nullptr) *error = opened;
    return session;
  }

 private:
  struct Server {
    std::unique_ptr<Program> program;
    uint16_t port = 0;
  };
  TempDir dir_;
  std::unique_ptr<Program> key_;
  std::vector<Server> servers_;
  std::string why_;
};

using SessionPtr = std::unique_ptr<vtc_session, void (*)(vtc_session*)>;

inline int Login(vtc_session* session) {
  vtc_reply reply;
  return vtc_login(session, VTC_COMMAND_SET, "failover", reinterpret_cast<const uint8_t*>(kKeyId),
                   sizeof(kKeyId) - 1, kKeyCode, &reply);
}

}  // namespace vt::test
