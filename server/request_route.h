// The one route every valid request takes, whether or not it needs the key:
//
//   Prepare  on the loop: the command row found once, the session rule
//            applied once (the record's time renewed), the login guard asked
//            once when the row presents credentials (its answer a ticket
//            the request carries), and what the handler may read taken.
//   Run      the family's handler against the request's RecordingSession:
//            on the key thread when the row needs the key and the key
//            answers, else inline on the loop; the same code either way.
//   Apply    on the loop, once: the steps done in order, the guard's verdict
//            counted with the request's own ticket, the duration recorded, a
//            connection whose answer could not go out closed, reading
//            resumed.
//
// While its request is with the key a connection is not read (its answers
// keep their order) and is held in the rowless book (never closed to make
// room or for silence meanwhile). Closing it drops the request: one not
// started never runs, one in progress finishes on the key, unapplied.
//
// Ownership: borrows everything it is given, from the session server that
// owns it and outlives it; the key hand-off must outlive it too.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guard/access_guard.h"
#include "platform/clock.h"
#include "platform/duration_histogram.h"
#include "platform/event_loop.h"
#include "protocol/frame_layout.h"
#include "protocol/frame_random.h"
#include "server/frame_handler.h"
#include "server/server_counters.h"
#include "server/server_host.h"
#include "server/session_end.h"
#include "server/session_steps.h"

namespace vt {

class ClientConnection;
class KeyHandOff;
class RowlessConnections;
class SessionRows;

// What the route asks of the server around it, on the loop.
class RouteServer {
 public:
  virtual ~RouteServer() = default;
  // Closes the connection, and its session when it has one.
  virtual void OnClientClosed(ClientConnection& client, CloseReason reason) = 0;
  // Closes the row's connection and removes the row; nothing for -1.
  virtual void CloseSessionAt(int row, CloseReason reason) = 0;
  // Reads the connection again after a rest or the key's answer.
  virtual void ResumeReading(ClientConnection& client) = 0;
  virtual void ShowPane(int pane, std::string text) = 0;
  virtual void Notice(ServerEvent event) const = 0;
  // An event of the loop's own begins and ends: connections closed in
  // between are freed only after it.
  virtual void BeginEvent() = 0;
  virtual void EndEvent() = 0;
};

class RequestRoute {
 public:
  struct Parts {
    EventLoop& loop;
    const Clock& clock;
    RouteServer& server;
    SessionRows& rows;
    RowlessConnections& rowless;
    AccessGuard& guard;
    ServerCounters& counters;
  };

  explicit RequestRoute(Parts parts);
  ~RequestRoute();
  RequestRoute(const RequestRoute&) = delete;
  RequestRoute& operator=(const RequestRoute&) = delete;

  // Frames with a command code below 100 (unsigned) go to `legacy`, the rest
  // to `command_set`. A family not set drops its frames without an answer.
  void SetHandlers(FrameHandler* command_set, FrameHandler* legacy) {
    command_set_ = command_set;
    legacy_ = legacy;
  }
  // Requests that need the key run on the hand-off's key thread, over its
  // families; replaces SetHandlers.
  void SetKeyHandOff(KeyHandOff* key);

  // Takes the valid request in `frame`, read from `client`, along the route.
  void Take(ClientConnection& client, const FrameBuffer& frame);
  // The connection goes: its request with the key, if any, is dropped.
  void Drop(ClientConnection& client);

  // From a valid frame's dispatch until its steps are applied.
  const DurationHistogram& durations(RequestFamily family) const {
    return durations_[static_cast<size_t>(family)];
  }

 private:
  struct Request;

  std::optional<Request> Prepare(ClientConnection& client, const FrameBuffer& frame);
  // The one place a handler is run against a request.
  static void Run(Request& request);
  void Apply(Request& request);
  // Does one step; false when what follows is not to be done.
  bool ApplyStep(Request& request, SessionStep& step);
  // A guard refusal: the connection is not read for the guard's delay.
  void Rest(ClientConnection& client);

  Parts parts_;
  FrameHandler* command_set_ = nullptr;
  FrameHandler* legacy_ = nullptr;
  KeyHandOff* key_ = nullptr;
  FrameRandom random_;
  std::vector<SessionStep> spare_steps_;
  std::array<DurationHistogram, kRequestFamilyNames.size()> durations_;
};

}  // namespace vt
