// The server's listening socket, owned by the SessionServer from a start to
// the next stop. A start whose create or listen failed keeps this object
// (the server then runs without listening), so the next restart tries again.
#pragma once

#include <cstdint>

#include "platform/socket.h"

namespace vt {

class ListeningSocket {
 public:
  ListeningSocket() = default;

  // Creates the stream socket bound to `port` on the IPv4 address `ipv4`
  // (host order; 0: every local address). 0, or an errno value.
  int Create(uint16_t port, uint32_t ipv4 = 0);
  // 0, or an errno value.
  int Listen(int backlog);

  int fd() const { return socket_.fd(); }
  bool listening() const { return listening_; }
  uint16_t bound_port() const;

 private:
  Socket socket_;
  bool listening_ = false;
};

}  // namespace vt
