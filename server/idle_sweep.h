// The idle sweep in turns: every session idle past the limit at the sweep's
// start, from the top of the list, then the connections without a row
// silent as long; as many as one turn allows (a count of closes and a time),
// the rest in the next turns of the loop, from a timer due at once so that
// every other ready event is served first. Each turn looks afresh with the
// sweep's own time, so a session heard from since the sweep began is never
// closed by it, a new one never qualifies, and one closed meanwhile is not
// met again. Each close costs tens of microseconds (the descriptor, the
// list, the log line, the observers), and 10,000 at once would hold every
// other client for half a second.
//
// Ownership: borrows the loop, the clock, the rows, the rowless book and the
// host, all the session server's, which outlive it.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace vt {

class ClientConnection;
class RowlessConnections;
class SessionRows;

inline constexpr int64_t kIdleLimitSeconds = 60;
inline constexpr int kSweepClosesPerTurn = 256;
inline constexpr std::chrono::milliseconds kSweepTurnTime{5};

// What the sweep asks of the server, on the loop.
class SweepHost {
 public:
  virtual ~SweepHost() = default;
  // Closes the connection alone; the sweep removes its row itself.
  virtual void CloseConnection(ClientConnection& client, const char* why) = 0;
  // Connections closed between the two are freed only after.
  virtual void BeginEvent() = 0;
  virtual void EndEvent() = 0;
};

class IdleSweep {
 public:
  IdleSweep(EventLoop& loop, const Clock& clock, SessionRows& rows, RowlessConnections& rowless,
            SweepHost& host)
      : loop_(loop), clock_(clock), rows_(rows), rowless_(rowless), host_(host) {}
  ~IdleSweep() { Cancel(); }
  IdleSweep(const IdleSweep&) = delete;
  IdleSweep& operator=(const IdleSweep&) = delete;

  // Begins a sweep now; one going on is begun afresh.
  void Begin();
  // Stops a sweep going on.
  void Cancel();
  bool sweeping() const { return turn_timer_ != 0; }
  void set_closes_per_turn(int closes) {
    closes_per_turn_ = closes > 0 ? closes : kSweepClosesPerTurn;
  }
  void set_turn_time(std::chrono::milliseconds time) { turn_time_ = time; }

 private:
  void Turn();

  EventLoop& loop_;
  const Clock& clock_;
  SessionRows& rows_;
  RowlessConnections& rowless_;
  SweepHost& host_;
  EventLoop::TimerId turn_timer_ = 0;  // the next turn, while the sweep goes on
  int64_t now_ = 0;                    // when the sweep going on began
  int closes_per_turn_ = kSweepClosesPerTurn;
  std::chrono::milliseconds turn_time_ = kSweepTurnTime;
};

}  // namespace vt
