#include "client/client_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vt {
namespace {

int MillisecondsLeft(Deadline deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

}  // namespace

ClientSocket::~ClientSocket() { Close(); }

ClientSocket::ClientSocket(ClientSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), tls_(std::move(other.tls_)) {}

ClientSocket& ClientSocket::operator=(ClientSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    tls_ = std::move(other.tls_);
  }
  return *this;
}

void ClientSocket::Close() {
  if (tls_) tls_failure_ = tls_->failure();
  if (tls_) tls_->Shutdown();
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ClientSocket::PeerClosed() {
  if (fd_ < 0) return true;
  // Nothing is ever sent unasked, so a readable socket between requests is a
  // close (or a TLS alert before one, or a TLS 1.3 session ticket).
  pollfd watch{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&watch, 1, 0) <= 0 || watch.revents == 0) return false;
  if (tls_ && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
    // A record with no data for us (a ticket) leaves the connection usable.
    uint8_t byte = 0;
    size_t got = 0;
    if (ReceiveSomeTls(std::span<uint8_t>(&byte, 1), std::chrono::steady_clock::now(), &got) ==
        IoStatus::kTimeout) {
      return false;
    }
  } else if (tls_) {
    uint8_t sink[64];
    size_t got = 0;
    ReceiveSomeTls(sink, std::chrono::steady_clock::now(), &got);
  }
  Close();
  return true;
}

bool ClientSocket::Connect(const std::string& host, uint16_t port, Deadline deadline,
                           std::string* error) {
  Close();
  tls_failure_ = TlsFailure::kNone;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc == EAI_NONAME || rc == EAI_ADDRFAMILY) {
    // A numeric address of a family no interface is configured for yet
    // (loopback alone has no global address) is still worth a try.
    hints.ai_flags = AI_NUMERICSERV;
    rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  }
  if (rc != 0 || found == nullptr) {
    *error = "cannot resolve host " + host + ": " + ::gai_strerror(rc);
    return false;
  }
  // Each address in the order the resolver gives them, until one answers.
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (ConnectTo(at->ai_addr, at->ai_addrlen, at->ai_family, deadline, error)) break;
  }
  ::freeaddrinfo(found);
  return fd_ >= 0;
}

bool ClientSocket::ConnectTo(const sockaddr* address, socklen_t length, int family,
                             Deadline deadline, std::string* error) {
  fd_ = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = std::string("cannot create a socket: ") + std::strerror(errno);
    return false;
  }
  // A frame goes out in one piece; do not hold small frames back.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (::connect(fd_, address, length) != 0) {
    if (errno != EINPROGRESS) {
      *error = std::string("cannot connect: ") + std::strerror(errno);
      Close();
      return false;
    }
    IoStatus waited = WaitFor(POLLOUT, deadline);
    int so_error = 0;
    socklen_t size = sizeof(so_error);
    if (waited == IoStatus::kOk) ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &so_error, &size);
    if (waited != IoStatus::kOk || so_error != 0) {
      *error = waited == IoStatus::kTimeout
                   ? std::string("cannot connect: timed out")
                   : std::string("cannot connect: ") + std::strerror(so_error ? so_error : EIO);
      Close();
      return false;
    }
  }
  return true;
}

IoStatus ClientSocket::WaitFor(short events, Deadline deadline) {
  for (;;) {
    pollfd watch{fd_, events, 0};
    int rc = ::poll(&watch, 1, MillisecondsLeft(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return IoStatus::kError;
    }
    if (rc == 0) return IoStatus::kTimeout;
    return IoStatus::kOk;  // errors and hang-ups show in the following call
  }
}

bool ClientSocket::StartTls(const std::string& host, const ClientTlsOptions& options,
                            Deadline deadline, std::string* error) {
  if (fd_ < 0) {
    *error = "not connected";
    return false;
  }
  auto tls = std::make_unique<ClientTls>();
  if (!tls->Begin(fd_, host, options, error)) {
    Close();
    return false;
  }
  for (;;) {
    TlsWant want = tls->Handshake(error);
    if (want == TlsWant::kDone) break;
    IoStatus waited = want == TlsWant::kError ? IoStatus::kError : WaitForTls(want, deadline);
    if (waited == IoStatus::kOk) continue;
    if (waited == IoStatus::kTimeout) *error = "TLS handshake timed out";
    Close();
    tls_failure_ = tls->failure();
    return false;
  }
  tls_ = std::move(tls);
  return true;
}

IoStatus ClientSocket::WaitForTls(TlsWant want, Deadline deadline) {
  switch (want) {
    case TlsWant::kRead:
      return WaitFor(POLLIN, deadline);
    case TlsWant::kWrite:
      return WaitFor(POLLOUT, deadline);
    case TlsWant::kClosed:
      return IoStatus::kClosed;
    case TlsWant::kDone:
      return IoStatus::kOk;
    case TlsWant::kError:
      break;
  }
  return IoStatus::kError;
}

IoStatus ClientSocket::SendAllTls(std::span<const uint8_t> bytes, Deadline deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t put = 0;
    TlsWant want = tls_->Write(bytes.subspan(done), &put);
    if (want == TlsWant::kDone) {
      done += put;
      continue;
    }
    IoStatus waited = WaitForTls(want, deadline);
    if (waited != IoStatus::kOk) return waited;
  }
  return IoStatus::kOk;
}

IoStatus ClientSocket::ReceiveSomeTls(std::span<uint8_t> out, Deadline deadline, size_t* got) {
  for (;;) {
    TlsWant want = tls_->Read(out, got);
    if (want == TlsWant::kDone) return IoStatus::kOk;
    IoStatus waited = WaitForTls(want, deadline);
    if (waited != IoStatus::kOk) return waited;
  }
}

IoStatus ClientSocket::SendAll(std::span<const uint8_t> bytes, Deadline deadline) {
  if (fd_ < 0) return IoStatus::kClosed;
  if (tls_) return SendAllTls(bytes, deadline);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      IoStatus waited = WaitFor(POLLOUT, deadline);
      if (waited != IoStatus::kOk) return waited;
      continue;
    }
    return (errno == EPIPE || errno == ECONNRESET) ? IoStatus::kClosed : IoStatus::kError;
  }
  return IoStatus::kOk;
}

IoStatus ClientSocket::ReceiveSome(std::span<uint8_t> out, Deadline deadline, size_t* got) {
  if (tls_) return ReceiveSomeTls(out, deadline, got);
  for (;;) {
    ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return IoStatus::kOk;
    }
    if (n == 0) return IoStatus::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      IoStatus waited = WaitFor(POLLIN, deadline);
      if (waited != IoStatus::kOk) return waited;
      continue;
    }
    return errno == ECONNRESET ? IoStatus::kClosed : IoStatus::kError;
  }
}

IoStatus ClientSocket::ReceiveExact(std::span<uint8_t> out, Deadline deadline) {
  if (fd_ < 0) return IoStatus::kClosed;
  size_t done = 0;
  while (done < out.size()) {
    size_t got = 0;
    IoStatus status = ReceiveSome(out.subspan(done), deadline, &got);
    if (status != IoStatus::kOk) return status;
    done += got;
  }
  return IoStatus::kOk;
}

IoStatus ClientSocket::WaitClosed(Deadline deadline) {
  if (fd_ < 0) return IoStatus::kClosed;
  uint8_t sink[512];
  for (;;) {
    size_t got = 0;
    IoStatus status = ReceiveSome(sink, deadline, &got);
    if (status != IoStatus::kOk) return status;
  }
}

}  // namespace vt
