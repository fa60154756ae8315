// A command family: handles one validated request frame, answering (or not)
// in place in the frame, through the request's CommandSession.
#pragma once

#include "server/command_session.h"

namespace vt {

class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  virtual void Handle(CommandSession& session) = 0;
};

}  // namespace vt
