#include "operator/http_listener.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "operator/http_address.h"
#include "operator/status_page.h"

namespace vt {

using Clock = std::chrono::steady_clock;

// One per open connection, made when it is accepted: its descriptor and the
// moment by which its current request must have been read and answered.
struct HttpTracked {
  int fd = -1;
  Clock::time_point deadline;
};

struct HttpListener::Connections {
  std::unordered_set<HttpTracked*> open;
};

namespace {

constexpr std::chrono::milliseconds kSweepInterval{500};

struct Route {
  const char* path;
  const char* content_type;
  const std::string* (*body)(const HttpSnapshot& snapshot);
};

const Route kRoutes[] = {
    {"/", "text/html; charset=utf-8",
     [](const HttpSnapshot&) -> const std::string* { return &StatusPage(); }},
    {"/metrics", "text/plain; version=0.0.4; charset=utf-8",
     [](const HttpSnapshot& s) { return &s.metrics; }},
    {"/api/status", "application/json", [](const HttpSnapshot& s) { return &s.status; }},
    {"/api/sessions", "application/json", [](const HttpSnapshot& s) { return &s.sessions; }},
};

// The page may run its own script and ask this server, nothing else; no
// other site may frame it.
constexpr char kPagePolicy[] =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; img-src data:; frame-ancestors 'none'; base-uri 'none'";

MHD_Result Send(MHD_Connection* connection, unsigned status, const std::string& body,
                const char* content_type, bool page = false) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  if (page) MHD_add_response_header(response, "Content-Security-Policy", kPagePolicy);
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result SendText(MHD_Connection* connection, unsigned status, const char* text) {
  return Send(connection, status, std::string(text) + "\n", "text/plain; charset=utf-8");
}

HttpTracked* TrackedOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<HttpTracked*>(info->socket_context) : nullptr;
}

}  // namespace

// The library's callbacks; all run on the listener's thread.
struct HttpCallbacks {
  static MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char*, size_t*,
                           void** request_context) {
    auto& listener = *static_cast<HttpListener*>(cls);
    // A write method is answered at once, its body unread (the connection
    // then closes).
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
      return SendText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "read-only: GET and HEAD only");
    }
    // The first call comes with the head alone; answering in the second,
    // once the request is complete, keeps the connection open for the next.
    static int head_seen;
    if (*request_context == nullptr) {
      *request_context = &head_seen;
      return MHD_YES;
    }
    if (std::strlen(url) > listener.limits_.max_url) {
      return SendText(connection, MHD_HTTP_URI_TOO_LONG, "URL too long");
    }
    for (const Route& route : kRoutes) {
      if (std::strcmp(url, route.path) != 0) continue;
      const std::shared_ptr<const HttpSnapshot> snapshot = listener.Latest();
      if (!snapshot) return SendText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "starting");
      return Send(connection, MHD_HTTP_OK, *route.body(*snapshot), route.content_type,
                  route.path[1] == '\0');
    }
    return SendText(connection, MHD_HTTP_NOT_FOUND, "not found");
  }

  static void Connection(void* cls, MHD_Connection* connection, void** socket_context,
                         MHD_ConnectionNotificationCode code) {
    auto& listener = *static_cast<HttpListener*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* tracked = new HttpTracked;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      tracked->fd = info != nullptr ? info->connect_fd : -1;
      tracked->deadline = Clock::now() + listener.limits_.request_deadline;
      listener.connections_->open.insert(tracked);
      *socket_context = tracked;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      auto* tracked = static_cast<HttpTracked*>(*socket_context);
      listener.connections_->open.erase(tracked);
      delete tracked;
      *socket_context = nullptr;
    }
  }

  // A request has been answered: the next one on the connection has its own time.
  static void Completed(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    auto& listener = *static_cast<HttpListener*>(cls);
    if (HttpTracked* tracked = TrackedOf(connection)) {
      tracked->deadline = Clock::now() + listener.limits_.request_deadline;
    }
  }
};

HttpListener::HttpListener(HttpLimits limits)
    : limits_(limits), connections_(std::make_unique<Connections>()) {}

HttpListener::~HttpListener() { Close(); }

bool HttpListener::Open(const std::string& address, std::string* why) {
  Close();
  const std::optional<HttpAddress> parsed = ParseHttpAddress(address, why);
  if (!parsed) return false;
  const int family = parsed->address.ss_family;
  const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&parsed->address), parsed->length) != 0 ||
      listen(fd, 64) != 0) {
    *why = std::strerror(errno);
    close(fd);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  bound_port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  listen_fd_ = fd;
  // The library runs in this class's thread (no thread of its own), is
  // handed each accepted connection (so that one over the limit is closed at
  // once rather than left waiting) and reports nothing on stderr.
  daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, &HttpCallbacks::Answer, this,
      MHD_OPTION_CONNECTION_LIMIT, limits_.max_connections, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      limits_.connection_memory, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(limits_.request_deadline.count()), MHD_OPTION_NOTIFY_CONNECTION,
      &HttpCallbacks::Connection, this, MHD_OPTION_NOTIFY_COMPLETED, &HttpCallbacks::Completed,
      this, MHD_OPTION_END);
  if (daemon_ == nullptr || wake_fd_ < 0) {
    *why = "the HTTP server could not be started";
    Close();
    return false;
  }
  address_ = address;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void HttpListener::Close() {
  if (thread_.joinable()) {
    stop_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
  address_.clear();
  bound_port_ = 0;
}

void HttpListener::Publish(std::shared_ptr<const HttpSnapshot> snapshot) {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  snapshot_.swap(snapshot);
  // The old one is freed here or by the last request still holding it.
}

std::shared_ptr<const HttpSnapshot> HttpListener::Latest() {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return snapshot_;
}

void HttpListener::Accept() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none left (or the peer gave up): the next poll tells
    if (connections_->open.size() >= limits_.max_connections) {
      close(fd);
      continue;
    }
    // On failure the library has closed it.
    MHD_add_connection(daemon_, fd, reinterpret_cast<sockaddr*>(&peer), length);
  }
}

void HttpListener::Run() {
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  const int epoll_fd = info != nullptr ? info->epoll_fd : -1;
  while (!stop_) {
    MHD_UNSIGNED_LONG_LONG library_wait = 0;
    auto wait = kSweepInterval;
    if (MHD_get_timeout(daemon_, &library_wait) == MHD_YES) {
      wait = std::min(wait, std::chrono::milliseconds(library_wait));
    }
    pollfd fds[3] = {{epoll_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    poll(fds, 3, static_cast<int>(wait.count()));
    if (stop_) break;
    if ((fds[2].revents & POLLIN) != 0) Accept();
    MHD_run(daemon_);
    // A client that dribbles its request, or does not take its answer, is
    // cut off: shutting the socket down makes the library close it.
    const Clock::time_point now = Clock::now();
    bool cut = false;
    for (HttpTracked* tracked : connections_->open) {
      if (tracked->deadline <= now && tracked->fd >= 0) {
        shutdown(tracked->fd, SHUT_RDWR);
        tracked->deadline = Clock::time_point::max();
        cut = true;
      }
    }
    if (cut) MHD_run(daemon_);  // frees their slots now, not at the next event
  }
}

}  // namespace vt
