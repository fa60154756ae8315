/*
 * Serves the last published snapshot over HTTP or HTTPS from one thread, which drives
 * libmicrohttpd out of its own poll loop. Open prepares a daemon, binds the port and starts Run;
 * Run accepts connections, lets the library call Answer, and cuts off connections past their
 * deadline. Publish hands over a snapshot under one mutex, and Secure a replacement daemon under
 * another; Secure and Close wake the loop through an eventfd. The connection tables have no lock,
 * because while the loop runs only its thread changes them.
 */
#include "operator/http_listener.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "operator/http_address.h"
#include "operator/http_route.h"

namespace vt {

using Clock = std::chrono::steady_clock;

// One per open connection, made when it is accepted: its descriptor, its
// peer's address and the moment by which it must have sent its request's
// head, or taken its answer.
struct HttpTracked {
  // Stays -1 if the library does not tell the descriptor; CutOverdue then leaves the connection to
  // the library's own timeout.
  int fd = -1;
  std::string address;
  Clock::time_point deadline;
};

// Connection adds to both tables when a connection starts and takes from both when it closes, so
// the counts per address add up to the size of the open set. The set's pointers are freed there
// too.
struct HttpListener::Connections {
  std::unordered_set<HttpTracked*> open;
  std::unordered_map<std::string, unsigned> per_address;
};

// The library's callbacks are given this object's address, so it stays on the heap and only its
// unique_ptr moves. The destructor's body stops the library before the members go, so the
// certificate, key and auth outlive their last use. Stopping also reports open connections as
// closed, which needs the listener's tables to exist still.
struct HttpListener::Daemon {
  HttpListener* listener = nullptr;
  MHD_Daemon* mhd = nullptr;
  std::string certificate;  // kept while the library may read them
  std::string key;
  std::unique_ptr<HttpAuth> auth;  // none: open to all
  ~Daemon() {
    if (mhd != nullptr) MHD_stop_daemon(mhd);
  }
};

namespace {

// The longest the loop sleeps, so an overdue connection is noticed about a quarter of a second
// late at worst while the loop is otherwise idle.
constexpr std::chrono::milliseconds kSweepInterval{250};

// TLS 1.2 and 1.3 only, as scrapers speak them.
constexpr char kTlsPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// The page may run its own script and ask this server, nothing else; no
// other site may frame it.
constexpr char kPagePolicy[] =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; img-src data:; frame-ancestors 'none'; base-uri 'none'";

// Leaves the port out, so that connections from one host share a key. Accept looks up the limit
// with this text and Connection counts with it, so both have to use this function. A null address
// or another family gives an empty string.
std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address == nullptr) return text;
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

// The body is borrowed, not owned: it has to live until Send returns, which has the library copy
// it.
struct Reply {
  unsigned status;
  const std::string* body;
  const char* content_type;
  bool page = false;
  std::optional<Clock::duration> age;
};

MHD_Result Send(MHD_Connection* connection, const Reply& reply) {
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body->size(), const_cast<char*>(reply.body->data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  if (reply.page) MHD_add_response_header(response, "Content-Security-Policy", kPagePolicy);
  if (reply.age) {
    // The snapshot may be published just after the request's time was taken, which makes the age
    // negative; it is then sent as 0.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*reply.age).count();
    MHD_add_response_header(response, MHD_HTTP_HEADER_AGE,
                            std::to_string(std::max<int64_t>(0, seconds)).c_str());
  }
  if (reply.status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  if (reply.status == MHD_HTTP_UNAUTHORIZED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                            "Basic realm=\"VTServer\", charset=\"UTF-8\"");
  }
  // Gives the full window of 60 seconds, an upper bound, since the verdict does not say how much
  // of the window is left.
  if (reply.status == MHD_HTTP_TOO_MANY_REQUESTS) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER,
                            std::to_string(kFailureWindow.count()).c_str());
  }
  const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
  // Queueing takes the library's own reference, so ours is dropped whether or not it succeeded.
  MHD_destroy_response(response);
  return queued;
}

MHD_Result SendText(MHD_Connection* connection, unsigned status, const char* text) {
  const std::string body = std::string(text) + "\n";
  return Send(connection, {status, &body, "text/plain; charset=utf-8", false, std::nullopt});
}

// The context is the pointer that Connection stored at the start; callers have to allow for null.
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
    auto& daemon = *static_cast<HttpListener::Daemon*>(cls);
    HttpListener& listener = *daemon.listener;
    HttpTracked* tracked = TrackedOf(connection);
    // The first call comes with the head alone; answering in the second,
    // once the request is complete, keeps the connection open for the next.
    // A write method is answered at once, its body unread (the connection
    // then closes).
    static int head_seen;
    const HttpRouting routing = RouteHttpRequest(method, url);
    // The address of head_seen is only a non-null mark that the first call has happened; its value
    // is not used.
    if (*request_context == nullptr && routing.status != MHD_HTTP_METHOD_NOT_ALLOWED) {
      *request_context = &head_seen;
      // From here one deadline covers the rest of the request and the sending of the answer, until
      // Completed sets the one for the next head.
      if (tracked != nullptr) tracked->deadline = Clock::now() + listener.limits_.request_deadline;
      return MHD_YES;
    }
    // Credentials are checked before the routing result is used, so a client without them gets 401
    // for an unknown path or a write method as well, and learns nothing about which paths exist.
    if (daemon.auth) {
      const char* header =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
      switch (daemon.auth->Check(header != nullptr ? header : "",
                                 tracked != nullptr ? tracked->address : "", Clock::now())) {
        case HttpAuth::Verdict::kAllowed:
          break;
        case HttpAuth::Verdict::kUnauthorized:
          return SendText(connection, MHD_HTTP_UNAUTHORIZED, "credentials needed");
        case HttpAuth::Verdict::kTooManyFailures:
          return SendText(connection, MHD_HTTP_TOO_MANY_REQUESTS,
                          "too many failed attempts from this address; try again later");
      }
    }
    if (routing.route == nullptr) return SendText(connection, routing.status, routing.text);
    const Clock::time_point now = Clock::now();
    // Only a request that passed the credentials check and matched a route counts as interest,
    // which Wanted reports for a while afterwards.
    listener.last_asked_ = now.time_since_epoch().count();
    // Holding this shared pointer keeps the body alive until Send has copied it, even if Publish
    // replaces the snapshot meanwhile.
    const std::shared_ptr<const HttpSnapshot> snapshot = listener.Latest();
    if (!snapshot) return SendText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "starting");
    return Send(connection,
                {MHD_HTTP_OK, routing.route->body(*snapshot), routing.route->content_type,
                 routing.route->page, now - snapshot->made});
  }

  static void Connection(void* cls, MHD_Connection* connection, void** socket_context,
                         MHD_ConnectionNotificationCode code) {
    HttpListener& listener = *static_cast<HttpListener::Daemon*>(cls)->listener;
    HttpListener::Connections& connections = *listener.connections_;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* tracked = new HttpTracked;
      const MHD_ConnectionInfo* fd =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      tracked->fd = fd != nullptr ? fd->connect_fd : -1;
      const MHD_ConnectionInfo* peer =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      tracked->address = AddressText(peer != nullptr ? peer->client_addr : nullptr);
      tracked->deadline = Clock::now() + listener.limits_.head_deadline;
      ++connections.per_address[tracked->address];
      connections.open.insert(tracked);
      *socket_context = tracked;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      auto* tracked = static_cast<HttpTracked*>(*socket_context);
      if (tracked == nullptr) return;
      // A count that reaches zero is erased, or the map would keep an entry for each address ever
      // seen. The record is deleted last, as its address is the key for this.
      if (--connections.per_address[tracked->address] == 0) {
        connections.per_address.erase(tracked->address);
      }
      connections.open.erase(tracked);
      delete tracked;
      *socket_context = nullptr;
    }
  }

  // A request has been answered: the next one's head has its own time.
  static void Completed(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    // On a kept connection this also limits how long it may sit idle before the next request.
    HttpListener& listener = *static_cast<HttpListener::Daemon*>(cls)->listener;
    if (HttpTracked* tracked = TrackedOf(connection)) {
      tracked->deadline = Clock::now() + listener.limits_.head_deadline;
    }
  }

  // As the library decodes, but an encoded NUL is left encoded (see
  // UnescapeHttpPath).
  static size_t Unescape(void*, MHD_Connection*, char* text) { return UnescapeHttpPath(text); }
};

HttpListener::HttpListener(HttpLimits limits)
    : limits_(limits), connections_(std::make_unique<Connections>()) {}

// Close has to run while the tables still exist, since stopping the daemon calls Connection for
// what is open.
HttpListener::~HttpListener() { Close(); }

// Builds a daemon that has no socket yet, so a bad certificate shows up before a port is bound or
// a running daemon is replaced. It runs on the caller's thread and leaves the listener's own state
// alone.
std::unique_ptr<HttpListener::Daemon> HttpListener::StartDaemon(HttpSecurity security,
                                                                std::string* why) {
  auto daemon = std::make_unique<Daemon>();
  daemon->listener = this;
  daemon->certificate = std::move(security.certificate_pem);
  daemon->key = std::move(security.private_key_pem);
  if (security.users) daemon->auth = std::make_unique<HttpAuth>(std::move(*security.users));
  const bool tls = !daemon->certificate.empty();
  if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
    *why = "this libmicrohttpd has no TLS";
    return nullptr;
  }
  // The library runs in this class's thread (no thread of its own), is
  // handed each accepted connection (so that one over a limit is closed at
  // once rather than left waiting) and reports nothing on stderr. Its own
  // idle timeout is a backstop; the head and answer deadlines are ours.
  MHD_OptionItem options[] = {
      {MHD_OPTION_CONNECTION_LIMIT, limits_.max_connections, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits_.connection_memory),
       nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT,
       static_cast<intptr_t>(
           std::chrono::duration_cast<std::chrono::seconds>(limits_.request_deadline).count() + 1),
       nullptr},
      {MHD_OPTION_HTTPS_MEM_CERT, 0, tls ? daemon->certificate.data() : nullptr},
      {MHD_OPTION_HTTPS_MEM_KEY, 0, tls ? daemon->key.data() : nullptr},
      {MHD_OPTION_HTTPS_PRIORITIES, 0, tls ? const_cast<char*>(kTlsPriorities) : nullptr},
      {MHD_OPTION_END, 0, nullptr}};
  // Index 3 is the certificate entry. Ending the list there keeps the three limits and drops the
  // TLS options, which a daemon without TLS does not take.
  if (!tls) options[3].option = MHD_OPTION_END;
  daemon->mhd = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | (tls ? MHD_USE_TLS : 0), 0, nullptr, nullptr,
      &HttpCallbacks::Answer, daemon.get(), MHD_OPTION_ARRAY, options, MHD_OPTION_NOTIFY_CONNECTION,
      &HttpCallbacks::Connection, daemon.get(), MHD_OPTION_NOTIFY_COMPLETED,
      &HttpCallbacks::Completed, daemon.get(), MHD_OPTION_UNESCAPE_CALLBACK,
      &HttpCallbacks::Unescape, nullptr, MHD_OPTION_END);
  if (daemon->mhd == nullptr) {
    *why = tls ? "the HTTP view's certificate and key are not a usable pair"
               : "the HTTP server could not be started";
    return nullptr;
  }
  return daemon;
}

bool HttpListener::Open(const std::string& address, std::string* why, HttpSecurity security) {
  // Reopening drops the old listener first, so a failure further down leaves nothing listening.
  Close();
  const std::optional<HttpAddress> parsed = ParseHttpAddress(address, why);
  if (!parsed) return false;
  const bool tls = security.tls();
  const bool authenticated = security.users.has_value();
  std::unique_ptr<Daemon> daemon = StartDaemon(std::move(security), why);
  if (!daemon) return false;
  const int family = parsed->address.ss_family;
  const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  const int on = 1;
  // Lets a restart bind the port while old connections are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Keeps an IPv6 socket to IPv6, so "[::]:4955" does not take IPv4 clients too, whatever the
  // system's default.
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&parsed->address), parsed->length) != 0 ||
      listen(fd, 256) != 0) {
    *why = std::strerror(errno);
    close(fd);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // Asks the system for the port, because port 0 in the setting means that it picks a free one.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  bound_port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Stored before the eventfd is checked, so that Close releases the socket if that failed.
  listen_fd_ = fd;
  if (wake_fd_ < 0) {
    *why = std::strerror(errno);
    Close();
    return false;
  }
  daemon_ = std::move(daemon);
  address_ = address;
  tls_ = tls;
  authenticated_ = authenticated;
  stop_ = false;
  // Started last: Run uses the daemon, both descriptors and the stop flag without waiting for
  // them.
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Changes certificate and users without giving up the port. If the new daemon cannot be built, the
// old one goes on serving. Otherwise Run adopts it on its next turn, and connections of the old
// one are closed. A second call before that turn replaces the waiting daemon.
bool HttpListener::Secure(HttpSecurity security, std::string* why) {
  if (!is_open()) return false;
  const bool tls = security.tls();
  const bool authenticated = security.users.has_value();
  std::unique_ptr<Daemon> daemon = StartDaemon(std::move(security), why);
  if (!daemon) return false;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_ = std::move(daemon);
  }
  tls_ = tls;
  authenticated_ = authenticated;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(wake_fd_, &one, sizeof one);
  return true;
}

void HttpListener::Close() {
  if (thread_.joinable()) {
    // Set before the write, so that the thread finds the flag when it wakes. The daemon and
    // descriptors are released only after the join, when nothing else uses them; the same steps
    // also tidy up after an Open that failed halfway.
    stop_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  daemon_.reset();
  pending_.reset();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
  address_.clear();
  bound_port_ = 0;
  tls_ = authenticated_ = false;
}

void HttpListener::Publish(std::shared_ptr<const HttpSnapshot> snapshot) {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  // Only the pointers are swapped under the lock. The parameter outlives the lock guard, so
  // freeing a large old snapshot does not hold up a request in Latest.
  snapshot_.swap(snapshot);
  // The old one is freed here or by the last request still holding it.
}

bool HttpListener::Wanted(Clock::time_point now) const {
  return now.time_since_epoch().count() - last_asked_.load() <
         std::chrono::duration_cast<Clock::duration>(kWantedFor).count();
}

std::shared_ptr<const HttpSnapshot> HttpListener::Latest() {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return snapshot_;
}

void HttpListener::Accept() {
  // Takes what is waiting until accept4 fails; the listening socket is non-blocking, so an empty
  // queue ends the loop instead of stalling the thread.
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none left (or the peer gave up): the next poll tells
    const auto same =
        connections_->per_address.find(AddressText(reinterpret_cast<sockaddr*>(&peer)));
    // The new connection is not counted yet, hence >=: with a limit of 8 per address, the ninth is
    // closed. It is taken and closed rather than left in the queue, where it would keep poll
    // returning at once.
    if (connections_->open.size() >= limits_.max_connections ||
        (same != connections_->per_address.end() && same->second >= limits_.per_address)) {
      close(fd);
      continue;
    }
    // On failure the library has closed it.
    MHD_add_connection(daemon_->mhd, fd, reinterpret_cast<sockaddr*>(&peer), length);
  }
}

// A client that dribbles its request, or does not take its answer, is cut
// off: shutting the socket down makes the library close it.
void HttpListener::CutOverdue() {
  const Clock::time_point now = Clock::now();
  bool cut = false;
  for (HttpTracked* tracked : connections_->open) {
    if (tracked->deadline <= now && tracked->fd >= 0) {
      shutdown(tracked->fd, SHUT_RDWR);
      // Keeps the next sweep from shutting the same socket down again if the library has not
      // closed it yet.
      tracked->deadline = Clock::time_point::max();
      cut = true;
    }
  }
  // Has to wait until the loop is over, since the library may call Connection here, which erases
  // from the set being walked.
  if (cut) MHD_run(daemon_->mhd);  // frees their slots now, not at the next event
}

void HttpListener::Run() {
  while (!stop_) {
    {
      std::lock_guard<std::mutex> lock(pending_mutex_);
      // Swapped only here, between two turns, so the library is not inside a callback of the
      // daemon being destroyed.
      if (pending_) daemon_ = std::move(pending_);  // the old one closes its connections
    }
    MHD_Daemon* mhd = daemon_->mhd;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(mhd, MHD_DAEMON_INFO_EPOLL_FD);
    const int epoll_fd = info != nullptr ? info->epoll_fd : -1;
    MHD_UNSIGNED_LONG_LONG library_wait = 0;
    auto wait = kSweepInterval;
    // The library may need to be run sooner than the sweep, even at once (0), when it has work
    // that no descriptor will announce.
    if (MHD_get_timeout(mhd, &library_wait) == MHD_YES) {
      wait = std::min(wait, std::chrono::milliseconds(library_wait));
    }
    // poll skips a negative descriptor, so a missing epoll descriptor leaves the sweep interval to
    // drive the library.
    pollfd fds[3] = {{epoll_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    poll(fds, 3, static_cast<int>(wait.count()));
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count;
      // Reading resets the eventfd's counter; left unread, it would make each later poll return at
      // once.
      [[maybe_unused]] ssize_t ignored = read(wake_fd_, &count, sizeof count);
    }
    if (stop_) break;
    if ((fds[2].revents & POLLIN) != 0) Accept();
    // Run on each turn, even when no descriptor was ready, so that new connections and the
    // library's own timeouts are handled too.
    MHD_run(mhd);
    CutOverdue();
  }
}

}  // namespace vt
