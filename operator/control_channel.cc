#include "operator/control_channel.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/key_folder_check.h"
#include "platform/socket.h"

namespace vt {
namespace {

constexpr mode_t kSocketMode = 0660;
constexpr int kListenBacklog = 16;
// Read at most this much per wake-up, so one client cannot hog the loop.
constexpr size_t kReadPerEvent = 64 * 1024;
constexpr char kTooManyClients[] = "too many control clients";

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  return path.substr(0, slash);
}

// Creates `folder` and any missing folder above it (0755); 0 or an errno value.
int MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

// Whether a server still answers at the socket `address` names. Only a
// refused connection proves that none does; anything else (a full queue, no
// right to connect) leaves the file to whoever it belongs to.
bool SomethingAnswers(const sockaddr_un& address) {
  Socket probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return true;
  if (connect(probe.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  return errno != ECONNREFUSED && errno != ENOENT;
}

}  // namespace

nlohmann::ordered_json ControlError(const std::string& why) {
  return {{"ok", false}, {"error", why}};
}

struct ControlChannel::Client {
  Socket socket;
  ControlPeer peer;
  std::chrono::steady_clock::time_point last_active = std::chrono::steady_clock::now();
  std::string in;
  std::string out;
  size_t out_done = 0;
  bool peer_closed = false;
  EventLoop::TimerId timer = 0;
  bool timer_is_deadline = false;
  bool pending() const { return out_done < out.size(); }
};

ControlChannel::ControlChannel(EventLoop& loop, Handler handler, ControlLimits limits)
    : loop_(loop), handler_(std::move(handler)), limits_(limits) {}

ControlChannel::~ControlChannel() { Close(); }

int ControlChannel::Open(const std::string& path) {
  CloseListener();
  open_refusal_.clear();
  path_ = path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  if (std::string folder = ParentFolder(path); !folder.empty()) {
    if (int error = MakeFolders(folder); error != 0) return error;
    // Whoever may rename files in the folder could swap the socket for one
    // of their own and read what operators ask.
    if (FolderCheck check = CheckKeyFolder(folder); !check.refusal.empty()) {
      open_refusal_ = check.refusal;
      return EPERM;
    }
  }
  // Only a socket nothing answers on is removed: another server's live
  // socket, or a file put at the path, stays as it is.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return EEXIST;
    if (SomethingAnswers(address)) return EADDRINUSE;
    if (unlink(path.c_str()) != 0) return errno;
  }
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return errno;
  // The mode of the socket's inode becomes the file's at bind, so the file
  // is never reachable by more than the owner and the group, not even for
  // the moment before the chmod below widens a umask's 0640 to 0660.
  if (fchmod(socket.fd(), kSocketMode) != 0) return errno;
  if (bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno;
  }
  // The operators' group reaches the socket when this process may give the
  // file to it (root, or a member); otherwise the file keeps this process's group.
  if (const group* operators = getgrnam(kControlGroup); operators != nullptr) {
    if (chown(path.c_str(), static_cast<uid_t>(-1), operators->gr_gid) != 0) errno = 0;
  }
  if (chmod(path.c_str(), kSocketMode) != 0 || lstat(path.c_str(), &st) != 0 ||
      listen(socket.fd(), kListenBacklog) != 0) {
    const int error = errno;
    unlink(path.c_str());
    return error;
  }
  if (!loop_.Watch(socket.fd(), EPOLLIN, [this](uint32_t) { Accept(); })) {
    const int error = errno != 0 ? errno : ENOMEM;
    unlink(path.c_str());
    return error;
  }
  listen_fd_ = socket.Release();
  socket_device_ = st.st_dev;
  socket_inode_ = st.st_ino;
  return 0;
}

bool ControlChannel::in_place() const {
  struct stat st {};
  return listen_fd_ >= 0 && lstat(path_.c_str(), &st) == 0 && st.st_dev == socket_device_ &&
         st.st_ino == socket_inode_;
}

int ControlChannel::Reopen() {
  if (path_.empty() || in_place()) return 0;
  const std::string path = path_;
  return Open(path);
}

void ControlChannel::Close() {
  while (!clients_.empty()) Drop(*clients_.begin()->second);
  dropped_.clear();
  CloseListener();
}

void ControlChannel::CloseListener() {
  if (listen_fd_ < 0) return;
  // Someone may have put another file there since; only ours is removed.
  const bool ours = in_place();
  loop_.Unwatch(listen_fd_);
  close(listen_fd_);
  listen_fd_ = -1;
  if (ours) unlink(path_.c_str());
}

bool ControlChannel::CloseIdleLongest() {
  Client* idlest = nullptr;
  for (const auto& [raw, client] : clients_) {
    if (client->pending() || !client->in.empty()) continue;
    if (idlest == nullptr || client->last_active < idlest->last_active) idlest = raw;
  }
  if (idlest == nullptr) return false;
  // It is waiting for nothing, so the line fits in its socket's buffer.
  const std::string line = ControlError(kTooManyClients).dump() + "\n";
  int ignored = 0;
  SendSome(idlest->socket.fd(), reinterpret_cast<const uint8_t*>(line.data()), line.size(),
           &ignored);
  Drop(*idlest);
  return true;
}

void ControlChannel::Accept() {
  for (;;) {
    Socket socket(accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.valid()) return;
    if (clients_.size() >= limits_.max_clients && !CloseIdleLongest()) {
      // Every client is in the middle of a request. The newcomer is told so;
      // a client that tries to send anyway reads this line before the
      // broken pipe.
      const std::string line = ControlError(kTooManyClients).dump() + "\n";
      int ignored = 0;
      SendSome(socket.fd(), reinterpret_cast<const uint8_t*>(line.data()), line.size(), &ignored);
      continue;  // closed here
    }
    auto client = std::make_unique<Client>();
    client->peer = ReadControlPeer(socket.fd());
    client->socket = std::move(socket);
    Client* raw = client.get();
    if (!loop_.Watch(raw->socket.fd(), EPOLLIN, [this, raw](uint32_t events) {
          OnEvent(*raw, events);
          dropped_.clear();
        })) {
      continue;
    }
    clients_.emplace(raw, std::move(client));
    Rearm(*raw);
  }
}

void ControlChannel::OnEvent(Client& client, uint32_t events) {
  if ((events & EPOLLOUT) == 0 && !client.pending()) {
    if (!ReadRequests(client)) return;
  }
  Pump(client);
}

bool ControlChannel::ReadRequests(Client& client) {
  uint8_t chunk[4096];
  size_t taken = 0;
  // Enough to hold one request line and see that it is too long.
  while (taken < kReadPerEvent && !client.peer_closed &&
         client.in.find('\n') == std::string::npos && client.in.size() <= limits_.max_request) {
    int error = 0;
    const ssize_t n = ReceiveSome(client.socket.fd(), chunk, sizeof chunk, &error);
    if (n < 0 && error == EAGAIN) break;
    if (n < 0) {
      Drop(client);
      return false;
    }
    if (n == 0) {
      client.peer_closed = true;
      break;
    }
    client.in.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
    client.last_active = std::chrono::steady_clock::now();
    taken += static_cast<size_t>(n);
  }
  return true;
}

std::string ControlChannel::Answer(const std::string& line, const ControlPeer& peer) const {
  return ControlAnswerLine(line, limits_.max_request, handler_, peer);
}

std::string ControlAnswerLine(const std::string& line, size_t max_request,
                              const ControlChannel::Handler& handler, const ControlPeer& peer) {
  nlohmann::ordered_json answer;
  if (line.size() > max_request) {
    answer = ControlError("request longer than " + std::to_string(max_request) + " bytes");
  } else {
    try {
      nlohmann::ordered_json request = nlohmann::ordered_json::parse(line);
      answer = request.is_object() ? handler(request, peer)
                                   : ControlError("a request is one JSON object on one line");
    } catch (const nlohmann::ordered_json::exception& error) {
      answer = ControlError(std::string("malformed request: ") + error.what());
    }
  }
  // Texts from the network may hold any bytes; they must not end the channel.
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void ControlChannel::Pump(Client& client) {
  for (;;) {
    while (client.pending()) {
      int error = 0;
      const ssize_t n = SendSome(
          client.socket.fd(), reinterpret_cast<const uint8_t*>(client.out.data()) + client.out_done,
          client.out.size() - client.out_done, &error);
      if (n < 0 && error == EAGAIN) return Rearm(client);  // the rest when there is room
      if (n <= 0) return Drop(client);
      client.out_done += static_cast<size_t>(n);
    }
    if (!client.out.empty()) client.last_active = std::chrono::steady_clock::now();
    client.out.clear();
    client.out_done = 0;
    // One answer at a time: the next request waits until this one is taken.
    const size_t newline = client.in.find('\n');
    if (newline != std::string::npos) {
      std::string line = client.in.substr(0, newline);
      client.in.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") != std::string::npos)
        client.out = Answer(line, client.peer);
      continue;
    }
    if (client.in.size() > limits_.max_request) {
      client.out = Answer(client.in, client.peer);
      client.in.clear();
      client.peer_closed = true;  // the rest of that line is not read
      continue;
    }
    if (client.peer_closed) return Drop(client);
    return Rearm(client);
  }
}

void ControlChannel::Rearm(Client& client) {
  if (clients_.count(&client) == 0) return;
  // Waiting to send: watch for room only. Otherwise read the next request.
  loop_.Modify(client.socket.fd(), client.pending() ? EPOLLOUT : EPOLLIN);
  // The deadline runs from the moment a request or answer became pending;
  // trickling bytes does not extend it.
  const bool busy = client.pending() || !client.in.empty();
  if (busy && client.timer != 0 && client.timer_is_deadline) return;
  if (client.timer != 0) loop_.CancelTimer(client.timer);
  client.timer_is_deadline = busy;
  Client* raw = &client;
  client.timer = loop_.AddTimer(busy ? limits_.deadline : limits_.idle, false, [this, raw] {
    raw->timer = 0;
    Drop(*raw);
    dropped_.clear();
  });
}

void ControlChannel::Drop(Client& client) {
  auto it = clients_.find(&client);
  if (it == clients_.end()) return;
  if (client.timer != 0) loop_.CancelTimer(client.timer);
  client.timer = 0;
  loop_.Unwatch(client.socket.fd());
  client.socket.Close();
  dropped_.push_back(std::move(it->second));
  clients_.erase(it);
}

}  // namespace vt
