#include "platform/device_io_socket.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/device_io_wire.h"
#include "platform/key_folder_check.h"

namespace vt {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Endpoint names come from code, but they become paths: keep them inside DIR.
bool IsSafeEndpoint(const std::string& endpoint) {
  if (endpoint.empty() || endpoint.front() == '/' || endpoint.find('\0') != std::string::npos) {
    return false;
  }
  size_t begin = 0;
  while (begin <= endpoint.size()) {
    const size_t end = std::min(endpoint.find('/', begin), endpoint.size());
    const std::string_view part(endpoint.data() + begin, end - begin);
    if (part.empty() || part == "." || part == "..") return false;
    begin = end + 1;
  }
  return true;
}

// Milliseconds left until `deadline`, for poll(); 0 once it has passed.
int MillisLeft(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 60'000));
}

// 0, or the error that ended the sending.
uint32_t Send(int fd, const uint8_t* data, size_t size, SteadyClock::time_point deadline) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return kErrorDeviceNotConnected;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kErrorDeviceNotConnected;
    if (SteadyClock::now() >= deadline) return kErrorSemTimeout;
    pollfd watch{fd, POLLOUT, 0};
    if (poll(&watch, 1, MillisLeft(deadline)) < 0 && errno != EINTR) {
      return kErrorDeviceNotConnected;
    }
  }
  return 0;
}

// The answer to one request into *answer: its header, then on success
// exactly `out_size` bytes. The key writes it at once, so waiting until it is
// readable and then taking whatever has come, up to the largest answer, reads
// it in one call. 0, or the error that ended it; *extra is set when more came
// than the answer (bytes that belong to no request).
uint32_t ReceiveAnswer(int fd, size_t out_size, SteadyClock::time_point deadline,
                       WireAnswerHeader* header, std::vector<uint8_t>* answer, bool* extra) {
  answer->resize(kWireAnswerHeaderSize + out_size);
  size_t got = 0;
  size_t need = kWireAnswerHeaderSize;
  while (got < need) {
    pollfd watch{fd, POLLIN, 0};
    const int ready = poll(&watch, 1, MillisLeft(deadline));
    if (ready < 0 && errno != EINTR) return kErrorDeviceNotConnected;
    if (ready <= 0) {
      if (SteadyClock::now() >= deadline) return kErrorSemTimeout;
      continue;
    }
    const ssize_t n = recv(fd, answer->data() + got, answer->size() - got, MSG_DONTWAIT);
    if (n == 0) return kErrorDeviceNotConnected;  // the key hung up
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return kErrorDeviceNotConnected;
    }
    const bool header_came = got < kWireAnswerHeaderSize;
    got += static_cast<size_t>(n);
    if (header_came && got >= kWireAnswerHeaderSize) {
      // A key that breaks the wire format is not trusted further.
      if (!DecodeWireAnswer(answer->data(), header) ||
          header->out_len != (header->error == 0 ? out_size : 0)) {
        return kErrorGenFailure;
      }
      need += header->out_len;
    }
  }
  *extra = got > need;
  return 0;
}

// True when nothing has come on an idle connection: no byte (which would
// belong to no request) and no hang-up (a key that went away or restarted).
bool IsQuiet(int fd) {
  pollfd watch{fd, POLLIN, 0};
  return poll(&watch, 1, 0) == 0;
}

}  // namespace

SocketDeviceIo::SocketDeviceIo(std::string device_dir, std::chrono::milliseconds answer_timeout,
                               WarningSink warn)
    : device_dir_(std::move(device_dir)), answer_timeout_(answer_timeout), warn_(std::move(warn)) {}

SocketDeviceIo::~SocketDeviceIo() {
  for (auto& [handle, connection] : open_) close(connection.fd);
  for (auto& [endpoint, connection] : idle_) close(connection.fd);
}

std::string SocketDeviceIo::DefaultDeviceDir() {
  const char* dir = std::getenv("VTSERVER_DEVICE_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "/run/vtkey";
}

DeviceHandle SocketDeviceIo::Open(const std::string& endpoint) {
  if (!IsSafeEndpoint(endpoint)) return kInvalidDeviceHandle;
  Connection connection = ConnectChecked(endpoint);
  if (connection.fd < 0) return kInvalidDeviceHandle;
  const DeviceHandle handle = next_handle_++;
  open_.emplace(handle, std::move(connection));
  return handle;
}

std::string SocketDeviceIo::CheckFolders(const std::string& endpoint, bool* exists,
                                         uid_t* owner) const {
  const FolderCheck top = CheckKeyFolder(device_dir_);
  *exists = top.exists;
  *owner = top.owner;
  if (!top.exists || !top.refusal.empty()) return top.refusal;
  const size_t slash = endpoint.find('/');
  if (slash == std::string::npos) return {};
  const FolderCheck class_folder = CheckKeyFolder(device_dir_ + "/" + endpoint.substr(0, slash));
  *exists = class_folder.exists;
  return class_folder.refusal;
}

SocketDeviceIo::Connection SocketDeviceIo::ConnectChecked(const std::string& endpoint) {
  const std::string path = device_dir_ + "/" + endpoint;
  // A connection kept from an earlier handle is used at most once more, and
  // only while the endpoint is still the file checked when it was made: one
  // lstat instead of the walk along the folders, which runs again only for a
  // new connection.
  if (auto it = idle_.find(endpoint); it != idle_.end()) {
    Connection kept = std::move(it->second);
    idle_.erase(it);
    if (kept.file == StatEndpoint(path) && IsQuiet(kept.fd)) {
      last_refusal_.clear();
      return kept;
    }
    close(kept.fd);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  bool exists = false;
  uid_t owner = 0;
  EndpointFile file;
  std::string why = CheckFolders(endpoint, &exists, &owner);
  if (why.empty() && !exists) return {};  // no folder: no key attached
  if (why.empty()) why = CheckKeyEndpoint(path, &file);
  if (!why.empty()) {
    Refuse(why);
    return {};
  }
  if (!file.exists) return {};
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {};
  // A UNIX stream connect never waits: it succeeds, or fails at once (no such
  // socket, nobody listening, backlog full), and each of those is an absent key.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return {};
  }
  // Checked on the connection itself: the endpoint may have been swapped
  // between the checks above and the connect.
  why = CheckKeyPeer(fd, owner);
  if (!why.empty()) {
    close(fd);
    Refuse(why);
    return {};
  }
  last_refusal_.clear();
  return {.fd = fd, .endpoint = endpoint, .file = file};
}

void SocketDeviceIo::Refuse(const std::string& why) {
  if (why == last_refusal_) return;
  last_refusal_ = why;
  const std::string line = "key refused: " + why;
  if (warn_) {
    warn_(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

bool SocketDeviceIo::Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
                             std::span<uint8_t> out, uint32_t* error) {
  const auto it = open_.find(handle);
  if (it == open_.end()) {
    *error = kErrorInvalidHandle;
    return false;
  }
  if (in.size() > kWireMaxPayload || out.size() > kWireMaxPayload) {
    *error = kErrorInvalidParameter;
    return false;
  }
  *error = Exchange(it->second, code, in, out);
  return *error == 0;
}

uint32_t SocketDeviceIo::Exchange(Connection& connection, uint32_t code,
                                  std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (connection.broken) return kErrorDeviceNotConnected;
  const auto deadline = SteadyClock::now() + answer_timeout_;
  // The request is copied out before anything is received: `in` and `out` may
  // be the same bytes.
  std::vector<uint8_t> request(kWireRequestHeaderSize + in.size());
  EncodeWireRequest({code, static_cast<uint32_t>(in.size()), static_cast<uint32_t>(out.size())},
                    request.data());
  std::copy(in.begin(), in.end(), request.begin() + kWireRequestHeaderSize);

  WireAnswerHeader header;
  std::vector<uint8_t> answer;
  bool extra = false;
  uint32_t failure = Send(connection.fd, request.data(), request.size(), deadline);
  if (failure == 0) {
    failure = ReceiveAnswer(connection.fd, out.size(), deadline, &header, &answer, &extra);
  }
  if (failure != 0 || extra) {
    // Whatever arrives late on this connection belongs to no request.
    connection.broken = true;
    shutdown(connection.fd, SHUT_RDWR);
    if (failure != 0) return failure;
  }
  if (header.error != 0) return header.error;
  std::copy_n(answer.begin() + kWireAnswerHeaderSize, out.size(), out.begin());
  return 0;
}

bool SocketDeviceIo::Close(DeviceHandle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return false;
  Connection& connection = it->second;
  if (connection.broken) {
    // On Linux the descriptor is released even when close reports an error.
    close(connection.fd);
  } else {
    // Kept for the next open of the endpoint (one per endpoint).
    auto [kept, added] = idle_.try_emplace(connection.endpoint);
    if (!added) close(kept->second.fd);
    kept->second = std::move(connection);
  }
  open_.erase(it);
  return true;
}

bool SocketDeviceIo::ListInterfaces(const std::string& class_guid,
                                    std::vector<std::string>* members) {
  members->clear();
  if (!IsSafeEndpoint(class_guid) || class_guid.find('/') != std::string::npos) return false;
  const std::string folder = device_dir_ + "/" + class_guid;
  bool exists = false;
  uid_t owner = 0;
  if (const std::string why = CheckFolders(class_guid + "/", &exists, &owner); !why.empty()) {
    Refuse(why);
    return false;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      names.push_back(name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) members->push_back(class_guid + "/" + name);
  return true;
}

}  // namespace vt
