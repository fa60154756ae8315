// A command family: handles one validated request frame of a client
// connection, answering (or not) in place in the frame buffer.
#pragma once

#include "server/codec/frame_layout.h"

namespace vt {

class SessionServer;
class ClientConnection;

class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  virtual void Handle(SessionServer& server, ClientConnection& client, FrameBuffer& frame) = 0;
};

}  // namespace vt
