/*
 * Binds an abstract UNIX socket name and keeps the descriptor open; the kernel gives a name to one
 * socket at a time, so a successful bind is the lock. Nothing listens on the socket. NameFor joins
 * the instance as given, so CheckInstanceName has to come before it.
 */
#include "platform/instance_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vt {
namespace {

std::string FixedName() { return std::string("VTServer-") + kInstanceGuid; }

}  // namespace

std::string InstanceLock::DefaultName() {
  const char* env = std::getenv("VTSERVER_INSTANCE_NAME");
  if (env != nullptr && env[0] != '\0') return env;
  return FixedName();
}

std::string InstanceLock::NameFor(std::string_view instance) {
  return FixedName() + "-" + std::string(instance);
}

std::string InstanceLock::CheckInstanceName(std::string_view instance) {
  constexpr size_t kMaxInstanceName = 48;
  if (instance.empty() || instance.size() > kMaxInstanceName) {
    return "an instance name has 1 to 48 characters";
  }
  for (char c : instance) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') ||
                         std::string_view("_.:@-").find(c) != std::string_view::npos;
    if (!allowed) return "an instance name holds only letters, digits and _.:@-";
  }
  // The name also names folders: it must not climb out of theirs.
  if (instance == "." || instance == "..") return "an instance name is not . or ..";
  return {};
}

InstanceLock::InstanceLock(std::string name) : name_(std::move(name)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

bool InstanceLock::Acquire() {
  // A repeated call must not bind again: it would collide with this object's own name.
  if (fd_ >= 0) return true;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract namespace: a leading zero byte, then the name (not terminated).
  if (name_.empty() || name_.size() > sizeof addr.sun_path - 1) {
    error_ = ENAMETOOLONG;
    return false;
  }
  std::memcpy(addr.sun_path + 1, name_.data(), name_.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  // In the abstract namespace every byte within the length belongs to the name, so the unused rest
  // of sun_path must stay out. The fixed name has 47 bytes, which gives 2 + 1 + 47 = 50.
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    // Saved before close, which may change errno.
    error_ = errno;
    close(fd);
    return false;
  }
  fd_ = fd;
  error_ = 0;
  return true;
}

}  // namespace vt
