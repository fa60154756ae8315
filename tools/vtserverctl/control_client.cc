/*
 * Carries one JSON request and its answer over a Unix stream socket, with a newline ending each
 * message. The socket is non-blocking, and WaitFor does the waiting before each send and recv
 * against a single deadline. A failed send does not end the exchange at once: the read loop still
 * looks for an answer the server left behind. Fd closes the socket on whichever path returns.
 */
#include "tools/vtserverctl/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vt::ctl {
namespace {

using std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool WaitFor(int fd, short events, steady_clock::time_point deadline) {
  // The time left is worked out anew on each pass, so an interrupted poll does not extend the
  // limit. A positive result may also mean a hangup or socket error, which the following send or
  // recv then reports.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, events, 0};
    const int n = poll(&pfd, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Owns the descriptor. Copying is disabled because two owners would close the same number twice; a
// negative value, from a failed socket(), is not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<nlohmann::ordered_json> Exchange(const std::string& socket_path,
                                               const nlohmann::ordered_json& request,
                                               std::chrono::milliseconds timeout,
                                               std::string* error, bool* refused) {
  // The limit covers the whole exchange, not each step: with 5 seconds given and 3 spent sending,
  // 2 remain for the answer.
  const auto deadline = steady_clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is rejected as well, because the copy below needs one more byte for the terminating
  // NUL.
  if (socket_path.size() >= sizeof address.sun_path) {
    *error = "the socket path is too long";
    return std::nullopt;
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0 ||
      (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
       errno != EINPROGRESS && errno != EAGAIN)) {
    *error = "cannot connect to " + socket_path + ": " + std::strerror(errno);
    if (errno == ENOENT || errno == ECONNREFUSED) *error += " (is the server running?)";
    // Set only when connecting fails; on the other paths the caller's value stays, so it should
    // start out false.
    if (refused != nullptr) *refused = errno == EACCES || errno == EPERM;
    return std::nullopt;
  }
  // dump() without an indent escapes line breaks inside strings, so the only raw newline is the
  // one that ends the request.
  const std::string line = request.dump() + "\n";
  size_t sent = 0;
  while (sent < line.size()) {
    if (!WaitFor(fd.get(), POLLOUT, deadline)) {
      *error = "the server did not take the request in time";
      return std::nullopt;
    }
    // send may take just part of the line, hence the offset. MSG_NOSIGNAL turns a closed peer into
    // an error return; otherwise SIGPIPE would end the process before the answer could be read.
    const ssize_t n = send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      // A server that turned the connection away may have said why before
      // it closed; that line is the answer.
      *error = std::string("sending the request failed: ") + std::strerror(errno);
      break;
    }
    sent += static_cast<size_t>(n);
  }
  // If sending failed, *error already holds the cause, and the read loop must not replace it with
  // a vaguer message. Should an answer arrive after all, it is returned and *error is left over,
  // so callers look at *error only when nothing is returned.
  const bool request_sent = sent == line.size();
  std::string answer;
  char chunk[65536];
  while (answer.find('\n') == std::string::npos) {
    if (!WaitFor(fd.get(), POLLIN, deadline)) {
      if (request_sent) *error = "no answer from the server in time";
      return std::nullopt;
    }
    const ssize_t n = recv(fd.get(), chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      if (request_sent) *error = "the server closed the connection without an answer";
      return std::nullopt;
    }
    answer.append(chunk, static_cast<size_t>(n));
  }
  // Drops the newline and whatever came after it in the same chunk.
  answer.resize(answer.find('\n'));
  try {
    return nlohmann::ordered_json::parse(answer);
  } catch (const nlohmann::ordered_json::exception&) {
    *error = "the answer is not JSON";
    return std::nullopt;
  }
}

}  // namespace vt::ctl
