// Whether the key's device folder and endpoints can be trusted. The server
// hands every access code a client presents to whatever answers at an
// endpoint, so an endpoint that someone else could have put there must not
// be used.
//
// The rule (the same for the server and for the key emulator's own folder):
// - the device folder, its class folder and every folder above them belong
//   to root or to this process's user; the device and class folders are
//   writable by nobody else, and a folder above may be writable by others
//   only with the sticky bit (/tmp), so no one else can rename or replace
//   anything on the path;
// - an endpoint is a socket (not a link) of root or this process's user, not
//   writable by others. Group write is allowed: on a socket it only lets the
//   group connect (how a service user in the key's group reaches the key),
//   and the folder rule above keeps that group from replacing it;
// - the process serving an endpoint runs as the device folder's owner.
#pragma once

#include <sys/types.h>

#include <string>

namespace vt {

struct FolderCheck {
  bool exists = false;  // a missing folder is a key that is not attached
  uid_t owner = 0;
  std::string refusal;  // empty when trusted
};

// Checks `folder` and the folders above it.
FolderCheck CheckKeyFolder(const std::string& folder);
// Which file an endpoint is, and what it allows: a socket file bound anew (a
// key restarted, another in its place, or a folder replaced above it) is
// another file; a change of owner or mode is seen too. One lstat, so that a
// kept connection can be taken again without walking the folders: a file
// that is still the one checked when the connection was made needs no
// second look, and any change to it or to the path leading to it shows here.
struct EndpointFile {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  mode_t mode = 0;
  bool operator==(const EndpointFile&) const = default;
};

// What `path` is now (exists false: absent or unreadable).
EndpointFile StatEndpoint(const std::string& path);
// Empty when `path` is an endpoint that may be connected to, else why not.
// *file, when given, says which file was checked (exists false: absent).
std::string CheckKeyEndpoint(const std::string& path, EndpointFile* file = nullptr);
// Empty when the process at the other end of the connected UNIX socket `fd`
// runs as `owner`, else why not.
std::string CheckKeyPeer(int fd, uid_t owner);

}  // namespace vt
