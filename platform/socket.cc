#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace vt {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int Socket::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Socket CreateTcpSocket(uint16_t port, int* error, uint32_t ipv4) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    *error = errno;
    return socket;
  }
  int on = 1;
  setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(ipv4);
  addr.sin_port = htons(port);
  if (bind(socket.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = errno;
    socket.Close();
  }
  return socket;
}

int ListenSocket(int fd, int backlog) { return listen(fd, backlog) == 0 ? 0 : errno; }

Socket AcceptTcp(int listen_fd, int* error) {
  int fd;
  do {
    fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = errno;
    return Socket();
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return Socket(fd);
}

uint16_t LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool PeerName(int fd, IpAddress* address, uint16_t* port) {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) return false;
  std::optional<IpAddress> ip = IpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), len);
  if (!ip) return false;
  *address = *ip;
  in_port_t network_port = 0;
  if (storage.ss_family == AF_INET) {
    network_port = reinterpret_cast<const sockaddr_in*>(&storage)->sin_port;
  } else {
    network_port = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port;
  }
  *port = ntohs(network_port);
  return true;
}

ssize_t ReceiveSome(int fd, uint8_t* data, size_t size, int* error) {
  ssize_t n;
  do {
    n = recv(fd, data, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) *error = errno;
  return n;
}

ssize_t SendSome(int fd, const uint8_t* data, size_t size, int* error) {
  ssize_t n;
  do {
    n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) *error = errno;
  return n;
}

void ShutdownSend(int fd) { shutdown(fd, SHUT_WR); }

}  // namespace vt
