// One request on its way through a command family: the session it came on
// (its frame holds the request and will hold the answer, built in place),
// its command row once the dispatch found one and, once bound, the record of
// the connection's session row. Lives on the stack of FrameHandler::Handle;
// refers to, and owns, nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/command_rows.h"
#include "protocol/frame_layout.h"
#include "server/command_session.h"
#include "server/session_record.h"

namespace vt {

class CommandRequest {
 public:
  explicit CommandRequest(CommandSession& session) : session_(session) {}

  CommandSession& session() { return session_; }
  FrameBuffer& frame() { return session_.frame(); }

  int32_t code();
  uint16_t Field16(size_t offset);
  uint32_t Field32(size_t offset);
  uint8_t* At(size_t offset) { return &frame()[offset]; }

  // Finds the connection's row and renews its last-request time. False (and
  // nothing changed) when the connection has no row.
  bool BindSession();
  // Valid after BindSession() returned true, until the row is closed.
  const SessionRecord& record() const { return *record_; }

  // The command's row. Its answer length is fixed here, before a handler
  // writes answer data over the request's count.
  void BindRow(const CommandRow& row);
  const CommandRow& command() const { return *command_; }

  // The list update of the connection's row, for the command's list index.
  void ListUpdate(int32_t status);

  // Sets the answer code and length (bytes not written keep the request's)
  // and sends the frame. The writers of result fields do so before.
  bool Answer(int32_t answer_code, int32_t length);
  // The answer the command's row gives for `result`: the result at 32 and the
  // row's code and length, or for a verdict the accepted or refused code.
  bool AnswerByRow(int32_t result);
  bool answered() const { return answered_; }
  void SetResult(int32_t result);

 private:
  CommandSession& session_;
  SessionRecord* record_ = nullptr;
  const CommandRow* command_ = nullptr;
  int32_t answer_length_ = 0;
  bool answered_ = false;
};

}  // namespace vt
