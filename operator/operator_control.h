// The control channel and what its requests do, wired once for both hosts
// (vtserverd and the desktop program): the socket, the service with the
// server's sections, the key's section when there is a key watch, and the
// channel's own section; and the read-only HTTP view of the same (see
// http_listener.h), fed with a snapshot made on the loop every
// kHttpSnapshotInterval while someone asks; and the request history the
// status page draws.
//
// Ownership: borrows the loop, the server and the key watch, which must
// outlive it; owns the channel and the HTTP listener.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "operator/control_channel.h"
#include "operator/control_service.h"
#include "operator/http_listener.h"
#include "operator/request_history.h"
#include "platform/ip_address.h"
#include "platform/settings_store.h"

namespace vt {

class KeyWatch;
class SessionServer;

// How old the figures the HTTP view answers with may be, at most.
inline constexpr std::chrono::milliseconds kHttpSnapshotInterval{250};

class OperatorControl {
 public:
  OperatorControl(EventLoop& loop, SessionServer& server, const KeyWatch* key_watch,
                  std::string version);
  ~OperatorControl();
  OperatorControl(const OperatorControl&) = delete;
  OperatorControl& operator=(const OperatorControl&) = delete;

  // Listens at `path`; 0 or an errno value.
  int Open(const std::string& path) { return channel_.Open(path); }
  ControlService& service() { return service_; }
  ControlChannel& channel() { return channel_; }

  // Serves the HTTP view at `address` (ADDRESS:PORT; see http_address.h),
  // secured as `settings` say (see http_security.h). False with *why set
  // when it cannot: the address is wrong or taken, it would take one of the
  // session server's ports (`listen_defaults` as in listen_addresses.h), or
  // the TLS or users files cannot be used. Either way the address counts as
  // configured: status and metrics say whether it is listening.
  bool OpenHttp(const std::string& address, const SettingsStore& settings,
                std::span<const IpAddress> listen_defaults, std::string* why);
  // Reads the TLS and users files again (a reload): new connections get
  // the new certificate and users; a view that could not open tries again.
  // What was done, for the log.
  std::string ReloadHttp(const SettingsStore& settings);
  const HttpListener& http() const { return http_; }

 private:
  void PublishSnapshot();
  nlohmann::ordered_json HttpSection() const;

  EventLoop& loop_;
  SessionServer& server_;
  ControlService service_;
  ControlChannel channel_;
  HttpListener http_;
  std::string http_configured_;  // HttpListen (or --http); empty: off
  std::string http_problem_;     // why it is not listening
  std::vector<IpAddress> http_listen_defaults_;
  EventLoop::TimerId snapshot_timer_ = 0;
  RequestHistory history_;
  EventLoop::TimerId history_timer_ = 0;
};

}  // namespace vt
