// For the few tests that must see what a server does with its defaults (port
// 4954, the machine's /run/vtserver): a network and a mount namespace of
// their own, so that a service on this machine neither gets in the way nor
// is touched. Both are made as root of a user namespace (`unshare -rmn`),
// which needs no privilege where the kernel allows user namespaces; where it
// does not, the helpers say so and the test skips.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vt::test {

// `command` run with a network of its own (loopback up, nothing else) and an
// empty /run; nothing when this machine allows no user namespaces.
inline std::optional<std::vector<std::string>> InPrivateMachine(
    const std::vector<std::string>& command) {
  static const bool allowed = std::system("unshare -rmn true > /dev/null 2>&1") == 0;
  if (!allowed) return std::nullopt;
  std::vector<std::string> wrapped = {
      "/usr/bin/unshare",
      "-rmn",
      "--",
      "/bin/sh",
      "-c",
      "PATH=$PATH:/usr/sbin:/sbin; mount -t tmpfs vt-run /run && ip link set lo up && "
      "exec \"$@\"",
      "sh"};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

namespace private_namespace_detail {

inline bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

inline bool LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) close(fd);
  return up;
}

}  // namespace private_namespace_detail

// Runs `body` in a child process with a network of its own (loopback up) and
// gives back what it returned ("" for success, else what went wrong);
// nothing when no network namespace could be made. The child is forked from
// the test: it must not rely on threads of the parent.
inline std::optional<std::string> InPrivateNetwork(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    using namespace private_namespace_detail;
    const bool made =
        unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 && WriteFile("/proc/self/setgroups", "deny") &&
        WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
        WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") && LoopbackUp();
    if (!made) _exit(77);
    const std::string result = body();
    const ssize_t written = write(fds[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string result;
  char chunk[512];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) result.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return std::nullopt;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally";
  return result;
}

}  // namespace vt::test
