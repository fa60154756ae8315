// Non-blocking TCP sockets (IPv4 and IPv6): the few calls the session server needs,
// each returning an errno value instead of throwing. Every descriptor is
// created non-blocking and close-on-exec.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ip_address.h"

namespace vt {

// Owns one descriptor; closes it when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Close();

 private:
  int fd_ = -1;
};

// A stream socket bound to `port` on every local IPv4 address, with
// SO_REUSEADDR (a restart re-binds at once) but never SO_REUSEPORT (a port
// another socket holds stays refused). Invalid on failure, with *error set.
Socket CreateTcpSocket(uint16_t port, int* error);
// The same on one local address, IPv4 or IPv6 (0.0.0.0 and :: are every
// address of their family). An IPv6 socket takes IPv6 alone, so that [::]
// and 0.0.0.0 can be listened on side by side.
Socket CreateTcpSocket(const IpAddress& address, uint16_t port, int* error);
// 0 or an errno value.
int ListenSocket(int fd, int backlog);
// Accepts one waiting connection, non-blocking, with TCP_NODELAY (answers
// are single writes that must not wait for an acknowledgement). With
// `address` and `port`, the peer's as the accept gives them: unlike
// PeerName, still known when the peer has reset the connection already.
Socket AcceptTcp(int listen_fd, int* error, IpAddress* address = nullptr, uint16_t* port = nullptr);

// The local port of a bound socket; 0 when unknown.
uint16_t LocalPort(int fd);
// The peer's address (IPv4 or IPv6) and port; false when the peer name is
// unknown or of another kind.
bool PeerName(int fd, IpAddress* address, uint16_t* port);

// One recv without waiting, retried on EINTR: bytes read, 0 at the end of
// the stream, -1 with *error set (EAGAIN when nothing has arrived).
ssize_t ReceiveSome(int fd, uint8_t* data, size_t size, int* error);
// One send without waiting and without SIGPIPE: bytes handed over, or -1
// with *error set.
ssize_t SendSome(int fd, const uint8_t* data, size_t size, int* error);
void ShutdownSend(int fd);

}  // namespace vt
