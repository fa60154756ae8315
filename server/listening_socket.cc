/*
 * Holds one bound socket per listen address, all on one port. Create binds them, Listen then lets
 * them take connections, and only after that do listening() and bound_port() report anything.
 */
#include "server/listening_socket.h"

#include <cerrno>

#include "platform/listen_addresses.h"

namespace vt {

int ListeningSocket::Create(std::span<const IpAddress> addresses, uint16_t port,
                            std::string* failed) {
  sockets_.clear();
  addresses_.clear();
  listening_ = false;
  if (addresses.empty()) return EINVAL;
  for (const IpAddress& address : addresses) {
    int error = 0;
    Socket socket = CreateTcpSocket(address, port, &error);
    if (!socket.valid()) {
      *failed = ListenAddressText(address);
      sockets_.clear();
      addresses_.clear();
      return error;
    }
    // Port 0 asks for any: the others then take the one the first was given.
    if (port == 0) port = LocalPort(socket.fd());
    // Both lists grow together, so an index means the same address in each.
    sockets_.push_back(std::move(socket));
    addresses_.push_back(address);
  }
  return 0;
}

int ListeningSocket::Listen(int backlog) {
  if (sockets_.empty()) return EBADF;
  for (const Socket& socket : sockets_) {
    if (int error = ListenSocket(socket.fd(), backlog); error != 0) return error;
  }
  listening_ = true;
  return 0;
}

std::vector<int> ListeningSocket::fds() const {
  std::vector<int> fds;
  for (const Socket& socket : sockets_) fds.push_back(socket.fd());
  return fds;
}

// All sockets share the port, so the first speaks for all. listening_ implies there is one, since
// Listen refuses an empty set.
uint16_t ListeningSocket::bound_port() const {
  return listening_ ? LocalPort(sockets_.front().fd()) : 0;
}

}  // namespace vt
