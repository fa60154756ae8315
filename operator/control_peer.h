// Who is at the other end of a control connection, and what they may do.
//
// The socket file's mode keeps out everyone but its owner and its group; the
// server then reads the peer's credentials from the kernel (SO_PEERCRED,
// SO_PEERGROUPS), which the peer cannot forge, and decides per request:
// - root and the server's own user may change things (disconnect, restart,
//   reload);
// - members of the operators' group (kControlGroup, "vtserver-admin") may
//   only look (status, sessions, metrics, check);
// - anyone else is refused.
// The service's own group is deliberately not enough: it is the group that
// reaches the key's endpoints, and nobody but the service should be in it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/control_socket_path.h"  // kControlGroup

namespace vt {

struct ControlPeer {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, when the kernel tells them
  bool known = false;         // false: the credentials could not be read
};

enum class ControlRight { kNone, kRead, kChange };

struct ControlRightsRule {
  uid_t server_uid = 0;
  std::optional<gid_t> read_group;  // kControlGroup, when it exists
};

// The peer of the connected UNIX socket `fd`.
ControlPeer ReadControlPeer(int fd);
// This process's rule: its own user, and kControlGroup if the system has it.
ControlRightsRule CurrentControlRightsRule();
ControlRight RightOf(const ControlPeer& peer, const ControlRightsRule& rule);
// "uid 1000 (pid 4242)", for the log.
std::string ControlPeerText(const ControlPeer& peer);

}  // namespace vt
