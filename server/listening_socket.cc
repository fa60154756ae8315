#include "server/listening_socket.h"

#include <cerrno>

namespace vt {

int ListeningSocket::Create(uint16_t port, uint32_t ipv4) {
  int error = 0;
  socket_ = CreateTcpSocket(port, &error, ipv4);
  return socket_.valid() ? 0 : error;
}

int ListeningSocket::Listen(int backlog) {
  if (!socket_.valid()) return EBADF;
  int error = ListenSocket(socket_.fd(), backlog);
  listening_ = error == 0;
  return error;
}

uint16_t ListeningSocket::bound_port() const { return listening_ ? LocalPort(socket_.fd()) : 0; }

}  // namespace vt
