// The floor: the least a server on this machine can do per request. One
// thread, one epoll loop, frames read as the session server reads them (one
// read of up to 33 bytes, then the rest), and a fixed answer sent with no
// codec work: 277 bytes for a READ(240) request, 37 for anything else (the
// LOGIN). Both answers are sealed once at start, so clients check them as
// they check the real server's.
//
// It runs in a child process of its own, forked before the generator starts
// any thread, so that its descriptors and its CPU are counted apart from the
// generator's, as the real server's are.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace vt::load {

class FloorServer {
 public:
  // Forks the floor; port() is 0 when that failed.
  FloorServer();
  // Ends the child and waits for it.
  ~FloorServer();
  FloorServer(const FloorServer&) = delete;
  FloorServer& operator=(const FloorServer&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stop_fd_ = -1;  // closing it ends the child
  uint16_t port_ = 0;
};

}  // namespace vt::load
