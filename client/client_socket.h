// A TCP connection for clients: non-blocking underneath, every operation
// bounded by a deadline through poll(). Owns its descriptor and, after
// StartTls, its TLS session (the bytes then go through it); move-only.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "client/client_tls.h"

namespace vt {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline DeadlineIn(std::chrono::milliseconds timeout) {
  return std::chrono::steady_clock::now() + timeout;
}

enum class IoStatus {
  kOk,
  kTimeout,  // the deadline passed first
  kClosed,   // the peer closed the connection (or reset it)
  kError,    // any other failure of the socket
};

class ClientSocket {
 public:
  ClientSocket() = default;
  ~ClientSocket();
  ClientSocket(ClientSocket&& other) noexcept;
  ClientSocket& operator=(ClientSocket&& other) noexcept;
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  // Connects to a host: a name, an IPv4 address or an IPv6 one (::1), trying each address the name
  // has in turn. On failure returns false and says why (the last address's failure) in *error.
  bool Connect(const std::string& host, uint16_t port, Deadline deadline, std::string* error);
  // Runs the TLS handshake on the connected socket; the connection is
  // closed when it fails (a server certificate that does not verify too).
  bool StartTls(const std::string& host, const ClientTlsOptions& options, Deadline deadline,
                std::string* error);
  bool connected() const { return fd_ >= 0; }
  bool tls() const { return tls_ != nullptr; }
  // Why the last TLS session failed, kept after the close (kNone: it did not).
  TlsFailure tls_failure() const { return tls_failure_; }
  // True when the peer has closed its side or reset the connection, seen
  // without waiting: a request sent now would be lost. The connection is
  // then closed here, after reading what came (a TLS alert names its cause).
  bool PeerClosed();
  void Close();

  IoStatus SendAll(std::span<const uint8_t> bytes, Deadline deadline);
  // Reads exactly out.size() bytes.
  IoStatus ReceiveExact(std::span<uint8_t> out, Deadline deadline);
  // Reads and drops whatever comes until the peer closes: kClosed is success.
  IoStatus WaitClosed(Deadline deadline);

 private:
  IoStatus WaitFor(short events, Deadline deadline);
  // One address of the host; the descriptor is kept when it connects.
  bool ConnectTo(const sockaddr* address, socklen_t length, int family, Deadline deadline,
                 std::string* error);
  // One read of at least a byte, waiting for it until the deadline; kClosed
  // at the end of the stream.
  IoStatus ReceiveSome(std::span<uint8_t> out, Deadline deadline, size_t* got);
  // The same through the TLS session.
  IoStatus ReceiveSomeTls(std::span<uint8_t> out, Deadline deadline, size_t* got);
  IoStatus SendAllTls(std::span<const uint8_t> bytes, Deadline deadline);
  // Waits for what a TLS step wants; kOk to try the step again.
  IoStatus WaitForTls(TlsWant want, Deadline deadline);
  int fd_ = -1;
  std::unique_ptr<ClientTls> tls_;
  TlsFailure tls_failure_ = TlsFailure::kNone;
};

}  // namespace vt
