// Frames over a client connection, without ever blocking the loop. A frame's
// first read is ONE read of at most 33 bytes (a larger read could swallow
// bytes of a pipelined next frame); with fewer than 32 bytes it is refused.
// The rest (exactly length + 1 - got bytes, never more) may come in pieces;
// they are gathered on the connection until the frame is whole. The deadline
// for that lies with the caller, which owns the loop's timers.
#pragma once

#include "protocol/frame_codec.h"
#include "protocol/frame_layout.h"
#include "protocol/frame_random.h"
#include "server/client_connection.h"

namespace vt {

enum class ReceiveStatus {
  kNothing,  // readiness without a byte: no frame was attempted
  kFrame,    // a valid frame lies in the buffer in the clear
  kPending,  // part of a frame is parked on the connection; the rest must follow
  kInvalid,  // the frame is refused; `error` says why
  kClosed,   // the peer ended or reset the stream before a frame began
};

struct ReceiveResult {
  ReceiveStatus status = ReceiveStatus::kNothing;
  FrameError error = FrameError::kNone;
  int sys_error = 0;  // errno of a failed read, when there was one
};

// Reads what has arrived for `client`: a new frame's first read, or more of a
// frame being gathered. On kFrame every buffer byte from offset length on is 0.
ReceiveResult ReceiveFrame(FrameBuffer& frame, ClientConnection& client);

// Seals the answer in `frame` (magic, bytes 8 and 9 from `random`, check byte,
// enciphered body) and hands all length + 1 bytes to the connection in one
// send that never waits. False, with nothing sent, when the length field is
// above 288 (unsigned) or the connection is closed; false too when the send
// took fewer bytes, and then client.send_failed is set: the stream may hold
// part of a frame and must not be used again.
bool SendFrame(FrameBuffer& frame, ClientConnection& client, FrameRandom& random);

}  // namespace vt
