// The server's listening sockets on one port, one per listen address, owned
// by the SessionServer from a start to the next stop (and one more set for
// the TLS port). A start whose create or listen failed keeps this object
// (the server then runs without listening), so the next restart tries again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/ip_address.h"
#include "platform/socket.h"

namespace vt {

class ListeningSocket {
 public:
  ListeningSocket() = default;

  // Creates a stream socket bound to `port` on each of `addresses` (port 0:
  // the one the first is given, for all). All or none: when one cannot be
  // bound, none is kept and *failed names it. 0, or an errno value (EINVAL
  // for no address at all).
  int Create(std::span<const IpAddress> addresses, uint16_t port, std::string* failed);
  // 0, or an errno value.
  int Listen(int backlog);

  // One descriptor per address, in their order.
  std::vector<int> fds() const;
  bool listening() const { return listening_; }
  uint16_t bound_port() const;
  // The addresses bound, in their order.
  const std::vector<IpAddress>& addresses() const { return addresses_; }

 private:
  std::vector<Socket> sockets_;
  std::vector<IpAddress> addresses_;
  bool listening_ = false;
};

}  // namespace vt
