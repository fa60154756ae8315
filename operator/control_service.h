// What the control channel's requests do, for vtserverd and the desktop
// program alike: status, sessions, disconnect, restart, metrics. One row per
// command; an unknown command is refused here, in one place.
//
// The status document has one section per subsystem. The server's own
// ("server", "counters", "control") are always there; a host adds the key's
// ("key") and any other subsystem adds its own with AddStatusSection. The
// metrics are server_metrics.h's text. Nothing here carries an access code
// or identifier.
//
// Ownership: borrows the server, which must outlive it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "operator/server_metrics.h"

namespace vt {

class KeyWatch;
class SessionServer;

class ControlService {
 public:
  using Section = std::function<nlohmann::ordered_json()>;

  // `version` is shown in the status; `control_socket` names the channel.
  ControlService(SessionServer& server, std::string version);

  void AddStatusSection(std::string name, Section section);
  // Adds the key's figures to the metrics.
  void set_key_watch(const KeyWatch* watch) { metrics_.set_key_watch(watch); }
  // What `restart` does; unset, restart is refused.
  void set_restart(std::function<void()> restart) { restart_ = std::move(restart); }

  nlohmann::ordered_json Handle(const nlohmann::ordered_json& request);

  nlohmann::ordered_json Status() const;
  nlohmann::ordered_json Sessions() const;
  std::string MetricsText() { return metrics_.Text(); }

 private:
  nlohmann::ordered_json Disconnect(const nlohmann::ordered_json& request);
  nlohmann::ordered_json Restart();

  SessionServer& server_;
  std::string version_;
  int64_t started_at_;
  std::vector<std::pair<std::string, Section>> sections_;
  ServerMetrics metrics_;
  std::function<void()> restart_;
};

}  // namespace vt
