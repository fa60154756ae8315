// The core as both hosts run it, wired in one place so that vtserverd and
// the desktop program cannot drift apart: the session server serving both
// command families over the key's two paths, the key watch those paths tell,
// probed at start and every ten seconds (so that a key that goes or comes
// between requests is seen, and the operator's status knows the key before
// the first request), and the operator's control channel with the server's,
// the key's and the channel's own sections.
//
// What differs between the hosts stays with them: the loop's place (its own
// or inside Qt's), what they show (the ServerHost), logging, signals, when to
// start and what a restart does (ControlService::set_restart).
//
// The key's requests run on a key thread of its own (key_hand_off.h), so the
// loop, and the window whose loop it is, never wait on the key; a key in
// process that answers at once may be asked from the loop instead.
//
// Ownership: owns the key's services (and through them the DeviceIo), the
// key hand-off, the server, the announcement and the control channel; borrows the loop, the host,
// the settings and the clock, which must outlive it. One thread: the loop's.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "device/key_watch.h"
#include "host/service_announcer.h"
#include "operator/operator_control.h"
#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/event_loop.h"
#include "platform/settings_store.h"
#include "server/key_hand_off.h"
#include "server/key_services.h"
#include "server/server_host.h"
#include "server/session_server.h"

namespace vt {

// How soon a key that comes or goes between requests is noticed.
inline constexpr std::chrono::seconds kKeyProbeInterval{10};

class ServerCore {
 public:
  ServerCore(EventLoop& loop, ServerHost& host, SettingsStore& settings, const Clock& clock,
             std::unique_ptr<DeviceIo> key, std::string version, bool key_thread = true);
  ~ServerCore();
  ServerCore(const ServerCore&) = delete;
  ServerCore& operator=(const ServerCore&) = delete;

  // Probes the key now and every kKeyProbeInterval from then on (every second
  // while it does not answer, with a key thread); each change of a path's
  // reachability goes to `on_change` (may be empty), the first ones included.
  // With a key thread, starts it: call before the server starts.
  void WatchKey(KeyWatch::ChangeCallback on_change = {});

  SessionServer& server() { return server_; }
  const SessionServer& server() const { return server_; }
  KeyServices& key() { return key_; }
  // The key thread, once WatchKey has started it; null without one.
  KeyHandOff* key_hand_off() { return hand_off_.get(); }
  OperatorControl& control() { return control_; }
  // The DNS-SD announcement: its host updates it after the server's events
  // and reloads (ServiceAnnouncer::OnServerEvent, Update).
  ServiceAnnouncer& announcer() { return announcer_; }

 private:
  EventLoop& loop_;
  const SettingsStore& settings_;
  KeyServices key_;
  bool key_thread_;
  std::unique_ptr<KeyHandOff> hand_off_;  // made by WatchKey; goes after the server
  SessionServer server_;
  ServiceAnnouncer announcer_;  // withdraws before the server goes
  OperatorControl control_;
  EventLoop::TimerId probe_timer_ = 0;
};

}  // namespace vt
