// What the control channel's requests do, for vtserverd and the desktop
// program alike: status, sessions, disconnect, restart, reload, set_port,
// rights, metrics. One
// row per command, with the right it needs (control_peer.h); an unknown
// command, or one the peer may not give, is refused here, in one place.
// Every change (disconnect, restart, reload) is logged with the uid that
// asked for it, and so is every refusal.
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

#include "operator/control_peer.h"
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
  // What `set_port` does (the port for the next start, kept in the
  // settings): empty when done, else why not. Unset, set_port is refused.
  void set_change_port(std::function<std::string(uint32_t)> change_port) {
    change_port_ = std::move(change_port);
  }
  // What `reload` does (read the settings again, sessions kept); unset,
  // reload is refused. Its text goes into the answer ("what changed").
  void set_reload(std::function<std::string()> reload) { reload_ = std::move(reload); }
  // Who may do what; by default this process's rule.
  void set_rights_rule(ControlRightsRule rule) { rule_ = rule; }

  nlohmann::ordered_json Handle(const nlohmann::ordered_json& request, const ControlPeer& peer);

  nlohmann::ordered_json Status() const;
  nlohmann::ordered_json Sessions() const;
  std::string MetricsText() { return metrics_.Text(); }
  ServerMetrics& metrics() { return metrics_; }

 private:
  nlohmann::ordered_json Disconnect(const nlohmann::ordered_json& request, const ControlPeer& peer);
  nlohmann::ordered_json Restart(const ControlPeer& peer);
  nlohmann::ordered_json Reload(const ControlPeer& peer);
  nlohmann::ordered_json SetPort(const nlohmann::ordered_json& request);
  // What this peer may do: {"may_change": whether it may restart, disconnect
  // and set the port}, for a window that greys out what it may not.
  nlohmann::ordered_json Rights(const ControlPeer& peer) const;

  SessionServer& server_;
  std::string version_;
  int64_t started_at_;
  std::vector<std::pair<std::string, Section>> sections_;
  ServerMetrics metrics_;
  std::function<void()> restart_;
  std::function<std::string(uint32_t)> change_port_;
  std::function<std::string()> reload_;
  ControlRightsRule rule_ = CurrentControlRightsRule();
};

}  // namespace vt
