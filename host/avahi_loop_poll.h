// Avahi's client library driven by the program's own loop: the AvahiPoll
// that avahi_client_new takes, with its watches and timeouts kept as the
// loop's watches and timers. Its callbacks (and so every change of the
// announcement's state) run on the loop's thread like everything else, so the
// announcer needs no lock and no thread of its own.
//
// The library may watch one descriptor more than once (the D-Bus connection
// has a watch for reading and one for writing): the loop, which takes one
// watch per descriptor, is given the union, and each event goes to the
// watches that asked for it.
//
// Ownership: borrows the loop, which must outlive it. Every watch and
// timeout must be freed (the client freed) before it goes.
#pragma once

#include <avahi-common/watch.h>

#include <memory>

#include "platform/event_loop.h"

namespace vt {

class AvahiLoopPoll {
 public:
  explicit AvahiLoopPoll(EventLoop& loop);
  ~AvahiLoopPoll();
  AvahiLoopPoll(const AvahiLoopPoll&) = delete;
  AvahiLoopPoll& operator=(const AvahiLoopPoll&) = delete;

  const AvahiPoll* poll() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt
