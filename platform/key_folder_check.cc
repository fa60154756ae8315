/*
 * Judges by owner and permission bits who could alter the path to an endpoint and, once connected,
 * who serves it. CheckKeyFolder examines the folder and then its parents through
 * CheckFoldersAbove, CheckKeyEndpoint examines the socket file, and CheckKeyPeer compares the
 * process behind a connection with an owner the caller passes in. Each stops at the first problem
 * and reports it as text.
 */
#include "platform/key_folder_check.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vt {
namespace {

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }

std::string OwnerText(uid_t uid) { return "owned by uid " + std::to_string(uid); }

// The folders above `resolved` (an absolute path without links), nearest first.
std::string CheckFoldersAbove(const std::string& resolved) {
  std::string path = resolved;
  while (path.size() > 1) {
    // Cuts the last component each turn: /run/key/a gives /run/key, /run, then "/". A slash at
    // position 0 must be kept, or the root would become an empty path; "/" has length 1, so the
    // loop ends after checking it.
    const size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return "cannot check " + path + ": " + strerror(errno);
    if (!TrustedOwner(info.st_uid)) return path + " is " + OwnerText(info.st_uid);
    // Write access to a folder allows renaming its entries, whoever owns them, unless the sticky
    // bit is set: mode 1777 passes, 0775 does not.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
      return path + " is writable by group or others";
    }
  }
  return {};
}

}  // namespace

FolderCheck CheckKeyFolder(const std::string& folder) {
  FolderCheck check;
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    // Saved at once, since building the text below may change errno. Only ENOENT counts as
    // missing; a failure such as EACCES leaves exists true with a refusal.
    const int error = errno;
    check.exists = error != ENOENT;
    if (check.exists) check.refusal = "cannot check " + folder + ": " + strerror(error);
    return check;
  }
  check.exists = true;
  check.owner = info.st_uid;
  if (!S_ISDIR(info.st_mode)) {
    check.refusal = folder + " is not a folder";
  } else if (!TrustedOwner(info.st_uid)) {
    check.refusal = folder + " is " + OwnerText(info.st_uid);
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    check.refusal = folder + " is writable by group or others";
  } else {
    // Links are resolved first, so the walk covers the folders that really lead here. realpath
    // allocates the result with malloc, hence free as the deleter.
    const std::unique_ptr<char, decltype(&free)> resolved(realpath(folder.c_str(), nullptr), &free);
    if (!resolved) {
      check.refusal = "cannot check " + folder + ": " + strerror(errno);
    } else {
      check.refusal = CheckFoldersAbove(resolved.get());
    }
  }
  return check;
}

EndpointFile StatEndpoint(const std::string& path) {
  struct stat info {};
  // lstat does not follow a link, so a link shows as itself and fails the socket test in
  // CheckKeyEndpoint.
  if (lstat(path.c_str(), &info) != 0) return {};
  return {.exists = true,
          .device = info.st_dev,
          .inode = info.st_ino,
          .owner = info.st_uid,
          .mode = info.st_mode};
}

std::string CheckKeyEndpoint(const std::string& path, EndpointFile* file) {
  const EndpointFile found = StatEndpoint(path);
  if (file != nullptr) *file = found;
  if (!found.exists) return {};  // absent: nothing to connect to
  if (!S_ISSOCK(found.mode)) return path + " is not a socket";
  if (!TrustedOwner(found.owner)) return path + " is " + OwnerText(found.owner);
  if ((found.mode & S_IWOTH) != 0) return path + " is writable by others";
  return {};
}

std::string CheckKeyPeer(int fd, uid_t owner) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel fills in these credentials; the peer does not send them.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return std::string("cannot ask who serves the key: ") + strerror(errno);
  }
  if (peer.uid != owner) {
    return "the key is served by uid " + std::to_string(peer.uid) +
           ", not by the device folder's owner (uid " + std::to_string(owner) + ")";
  }
  return {};
}

}  // namespace vt
