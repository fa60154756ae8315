#include "server/idle_sweep.h"

#include "server/client_connection.h"
#include "server/rowless_connections.h"
#include "server/session_rows.h"

namespace vt {
namespace {

bool IsIdle(int64_t now, int64_t last_request_time) {
  // A time in the future (the clock was set back) never counts as idle. With
  // last < now the unsigned difference is exact and cannot overflow.
  if (last_request_time >= now) return false;
  const uint64_t idle = static_cast<uint64_t>(now) - static_cast<uint64_t>(last_request_time);
  return idle > static_cast<uint64_t>(kIdleLimitSeconds);
}

}  // namespace

void IdleSweep::Begin() {
  Cancel();
  now_ = clock_.NowSeconds();
  Turn();
}

void IdleSweep::Cancel() {
  if (turn_timer_ != 0) loop_.CancelTimer(turn_timer_);
  turn_timer_ = 0;
}

void IdleSweep::Turn() {
  host_.BeginEvent();
  turn_timer_ = 0;
  const auto turn_end = std::chrono::steady_clock::now() + turn_time_;
  int closed = 0;
  // Whether this turn may close one more: the first always, so that every
  // turn gets on, however slow the machine.
  const auto may_close = [&] {
    return closed == 0 ||
           (closed < closes_per_turn_ && std::chrono::steady_clock::now() < turn_end);
  };
  bool done = true;
  // One pass however many go: the rows, the host and the log see each close
  // as closing them one by one from the top would show it.
  rows_.RemoveWhere(
      [&](int row) {
        const SessionRecord* record = rows_.Record(row);
        if (record == nullptr || !IsIdle(now_, record->last_request_time)) return false;
        if (!may_close()) {
          done = false;
          return false;
        }
        ++closed;
        return true;
      },
      kCloseIdle,
      [&](int row) {
        if (SessionRecord* record = rows_.Record(row); record->client != nullptr) {
          host_.CloseConnection(*record->client, kCloseIdle.why);
        }
      });
  // Connections without a row are held to the same limit, counted from
  // their last valid frame (or their accept).
  if (done) {
    for (ClientConnection* client : rowless_.SilentFor(now_, kIdleLimitSeconds)) {
      if (!may_close()) {
        done = false;
        break;
      }
      host_.CloseConnection(*client, "idle without a session");
      ++closed;
    }
  }
  if (!done) {
    turn_timer_ = loop_.AddTimer(std::chrono::milliseconds(0), false, [this] { Turn(); });
  }
  host_.EndEvent();
}

}  // namespace vt
