/*
 * Wraps the system's socket calls so that descriptors have one owner and failures come back as
 * errno values. A listener is made by CreateTcpSocket, which binds, then ListenSocket; AcceptTcp
 * then yields one owned Socket per connection. Sending and receiving work on the bare descriptor,
 * which the caller must keep open meanwhile. `*error` is written only on failure, so it means
 * nothing after a success.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace vt {

// Closes the descriptor held so far before taking the other's. Without the self check, a move onto
// itself would close its own descriptor and end up invalid.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

// The caller now owns the descriptor and must close it.
int Socket::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Resetting to -1 makes a second Close, or the destructor after it, do nothing.
void Socket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Socket CreateTcpSocket(uint16_t port, int* error) {
  return CreateTcpSocket(IpAddress::FromIpv4(0), port, error);
}

Socket CreateTcpSocket(const IpAddress& address, uint16_t port, int* error) {
  const bool ipv6 = address.family() == IpAddress::Family::kIpv6;
  if (!ipv6 && address.family() != IpAddress::Family::kIpv4) {
    *error = EAFNOSUPPORT;
    return Socket();
  }
  Socket socket(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    *error = errno;
    return socket;
  }
  int on = 1;
  // Must come before bind to have an effect on it. The result is not checked: if the option fails,
  // bind still decides.
  setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (ipv6) {
    // Also has to be set before bind.
    setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    std::memcpy(&addr.sin6_addr, address.bytes().data(), sizeof addr.sin6_addr);
    addr.sin6_port = htons(port);
    std::memcpy(&storage, &addr, sizeof addr);
    size = sizeof addr;
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    std::memcpy(&addr.sin_addr, address.bytes().data(), sizeof addr.sin_addr);
    addr.sin_port = htons(port);
    std::memcpy(&storage, &addr, sizeof addr);
    size = sizeof addr;
  }
  // The errno is stored before Close, since close may overwrite it. The caller then gets an
  // invalid Socket.
  if (bind(socket.fd(), reinterpret_cast<sockaddr*>(&storage), size) != 0) {
    *error = errno;
    socket.Close();
  }
  return socket;
}

int ListenSocket(int fd, int backlog) { return listen(fd, backlog) == 0 ? 0 : errno; }

namespace {

// On false, `address` and `port` are left untouched.
bool AddressOf(const sockaddr_storage& storage, socklen_t len, IpAddress* address, uint16_t* port) {
  std::optional<IpAddress> ip =
      IpAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&storage), len);
  if (!ip) return false;
  *address = ip->Unmapped();
  in_port_t network_port = 0;
  if (storage.ss_family == AF_INET) {
    network_port = reinterpret_cast<const sockaddr_in*>(&storage)->sin_port;
  } else {
    network_port = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port;
  }
  *port = ntohs(network_port);
  return true;
}

}  // namespace

Socket AcceptTcp(int listen_fd, int* error, IpAddress* address, uint16_t* port) {
  int fd;
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  do {
    // accept4 overwrites `len` with the address's actual size, so each retry sets it back to the
    // full room.
    len = sizeof storage;
    fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&storage), &len,
                 SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = errno;
    return Socket();
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // An address that cannot be converted does not fail the accept: the connection is still
  // returned, with both outputs as the caller left them.
  if (address != nullptr && port != nullptr) AddressOf(storage, len, address, port);
  return Socket(fd);
}

uint16_t LocalPort(int fd) {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) return 0;
  if (storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

bool PeerName(int fd, IpAddress* address, uint16_t* port) {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) return false;
  return AddressOf(storage, len, address, port);
}

ssize_t ReceiveSome(int fd, uint8_t* data, size_t size, int* error) {
  ssize_t n;
  do {
    n = recv(fd, data, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) *error = errno;
  return n;
}

// May take fewer bytes than `size`; the caller sends the rest later, from `data` plus the count
// returned.
ssize_t SendSome(int fd, const uint8_t* data, size_t size, int* error) {
  ssize_t n;
  do {
    n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) *error = errno;
  return n;
}

// Ends the sending side only; the descriptor stays open and can still receive.
void ShutdownSend(int fd) { shutdown(fd, SHUT_WR); }

}  // namespace vt
