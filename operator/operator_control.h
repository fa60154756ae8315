// The control channel and what its requests do, wired once for both hosts
// (vtserverd and the desktop program): the socket, the service with the
// server's sections, the key's section when there is a key watch, and the
// channel's own section.
//
// Ownership: borrows the loop, the server and the key watch, which must
// outlive it.
#pragma once

#include <string>

#include "operator/control_channel.h"
#include "operator/control_service.h"

namespace vt {

class KeyWatch;
class SessionServer;

class OperatorControl {
 public:
  OperatorControl(EventLoop& loop, SessionServer& server, const KeyWatch* key_watch,
                  std::string version);

  // Listens at `path`; 0 or an errno value.
  int Open(const std::string& path) { return channel_.Open(path); }
  ControlService& service() { return service_; }
  ControlChannel& channel() { return channel_; }

 private:
  ControlService service_;
  ControlChannel channel_;
};

}  // namespace vt
