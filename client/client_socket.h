// A TCP connection for clients: non-blocking underneath, every operation
// bounded by a deadline through poll(). Owns its descriptor; move-only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

  // Connects to an IPv4 host (name or dotted address). On failure returns
  // false and says why in *error.
  bool Connect(const std::string& host, uint16_t port, Deadline deadline, std::string* error);
  bool connected() const { return fd_ >= 0; }
  void Close();

  IoStatus SendAll(std::span<const uint8_t> bytes, Deadline deadline);
  // Reads exactly out.size() bytes.
  IoStatus ReceiveExact(std::span<uint8_t> out, Deadline deadline);
  // Reads and drops whatever comes until the peer closes: kClosed is success.
  IoStatus WaitClosed(Deadline deadline);

 private:
  IoStatus WaitFor(short events, Deadline deadline);
  // One read of at least a byte, waiting for it until the deadline; kClosed
  // at the end of the stream.
  IoStatus ReceiveSome(std::span<uint8_t> out, Deadline deadline, size_t* got);
  int fd_ = -1;
};

}  // namespace vt
