// One request's run, wherever it happens: the command families run their
// handlers against it unchanged, on the key thread or inline on the loop.
// The key steps (the backend calls) happen for real; every step that touches
// what the loop owns is only written down, in order, for the request route
// to apply on the loop once the handler is done. What the handlers read of
// the loop's state was taken on the loop before (Taken).
//
// Lifetime: made on the loop for one request, handed to whichever thread
// runs the handler, then back to the loop; one thread at a time. Owns a copy
// of the request frame; refers to nothing.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "protocol/frame_layout.h"
#include "server/command_session.h"

namespace vt {

class RecordingSession final : public CommandSession {
 public:
  struct Taken {
    std::optional<SessionRecord> record;  // the connection's, if it has a row
    int session_count = 0;
    bool may_ask_key = true;
  };

  RecordingSession(const FrameBuffer& request, Taken taken)
      : frame_(request), taken_(std::move(taken)) {}

  FrameBuffer& frame() override { return frame_; }
  SessionRecord* RenewSession() override { return taken_.record ? &*taken_.record : nullptr; }
  int SessionCount() const override { return taken_.session_count; }
  bool MayAskKey() const override { return taken_.may_ask_key; }
  bool Take(SessionStep step) override;

  std::vector<SessionStep>& steps() { return steps_; }

 private:
  FrameBuffer frame_;
  Taken taken_;
  std::vector<SessionStep> steps_;
};

}  // namespace vt
