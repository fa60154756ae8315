// One request on its way through a command family: the frame buffer that
// holds it (and will hold its answer, built in place), the connection it came
// from and, once bound, the session row of that connection. Lives on the
// stack of FrameHandler::Handle; refers to, and owns, nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/codec/frame_layout.h"
#include "server/session_record.h"

namespace vt {

class SessionServer;
class ClientConnection;

class CommandRequest {
 public:
  CommandRequest(SessionServer& server, ClientConnection& client, FrameBuffer& frame)
      : server_(server), client_(client), frame_(frame) {}

  SessionServer& server() { return server_; }
  ClientConnection& client() { return client_; }
  FrameBuffer& frame() { return frame_; }

  int32_t code() const;
  uint16_t Field16(size_t offset) const;
  uint32_t Field32(size_t offset) const;
  uint8_t* At(size_t offset) { return &frame_[offset]; }

  // Finds the connection's row and renews its last-request time. False (and
  // nothing changed) when the connection has no row.
  bool BindSession();
  int row() const { return row_; }
  // Valid after BindSession() returned true, until the row is closed.
  const SessionRecord& session() const { return *record_; }

  // The list update of the bound row.
  void ListUpdate(int command_index, int32_t status);

  // Sets the answer code and length (bytes not written keep the request's)
  // and sends the frame. The writers of result fields do so before.
  bool Answer(int32_t answer_code, int32_t length);
  void SetResult(int32_t result);

 private:
  SessionServer& server_;
  ClientConnection& client_;
  FrameBuffer& frame_;
  int row_ = -1;
  SessionRecord* record_ = nullptr;
};

}  // namespace vt
