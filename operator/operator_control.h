// The control channel and what its requests do, wired once for both hosts
// (vtserverd and the desktop program): the socket, the service with the
// server's sections, the key's section when there is a key watch, and the
// channel's own section; and the read-only HTTP view of the same (see
// http_listener.h), fed with a snapshot made on the loop every
// kHttpSnapshotInterval.
//
// Ownership: borrows the loop, the server and the key watch, which must
// outlive it; owns the channel and the HTTP listener.
#pragma once

#include <chrono>
#include <string>

#include "operator/control_channel.h"
#include "operator/control_service.h"
#include "operator/http_listener.h"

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

  // Serves the HTTP view at `address` (ADDRESS:PORT; see http_address.h).
  // False with *why set when it cannot.
  bool OpenHttp(const std::string& address, std::string* why);
  const HttpListener& http() const { return http_; }

 private:
  void PublishSnapshot();

  EventLoop& loop_;
  ControlService service_;
  ControlChannel channel_;
  HttpListener http_;
  EventLoop::TimerId snapshot_timer_ = 0;
};

}  // namespace vt
