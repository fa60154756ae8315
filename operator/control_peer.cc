/*
 * Asks the kernel who is at the other end of a connected socket, turns that into a right, and
 * words it for the log. ReadControlPeer leaves `known` false when the credentials cannot be read.
 * RightOf tests that first, because the default uid 0 would otherwise count as root.
 */
#include "operator/control_peer.h"

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vt {

ControlPeer ReadControlPeer(int fd) {
  ControlPeer peer;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return peer;
  peer.known = true;
  peer.pid = credentials.pid;
  peer.uid = credentials.uid;
  peer.gid = credentials.gid;
  // The groups as they were when the peer connected; a kernel too old to
  // tell them leaves the primary group alone.
  std::vector<gid_t> groups(64);
  // On ERANGE the kernel puts the size it needs in `bytes`: 100 groups give 400, and the next try
  // has room for 101. After another error or four tries `groups` stays empty.
  for (int tries = 0; tries < 4; ++tries) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      peer.groups = std::move(groups);
      break;
    }
    if (errno != ERANGE) break;
    groups.resize(bytes / sizeof(gid_t) + 1);
  }
  return peer;
}

ControlRightsRule CurrentControlRightsRule() {
  ControlRightsRule rule;
  rule.server_uid = geteuid();
  // Without this group `read_group` stays empty, and RightOf then never gives kRead.
  if (const group* found = getgrnam(kControlGroup); found != nullptr) {
    rule.read_group = found->gr_gid;
  }
  return rule;
}

ControlRight RightOf(const ControlPeer& peer, const ControlRightsRule& rule) {
  if (!peer.known) return ControlRight::kNone;
  if (peer.uid == 0 || peer.uid == rule.server_uid) return ControlRight::kChange;
  if (rule.read_group &&
      (peer.gid == *rule.read_group ||
       std::find(peer.groups.begin(), peer.groups.end(), *rule.read_group) != peer.groups.end())) {
    return ControlRight::kRead;
  }
  return ControlRight::kNone;
}

std::string ControlPeerText(const ControlPeer& peer) {
  if (!peer.known) return "an unknown peer";
  return "uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")";
}

}  // namespace vt
