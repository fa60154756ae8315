/*
 * Moves whole frames over a client socket that may deliver them in pieces. ReceiveFrame learns the
 * frame's size from its first read, tries once for the rest, and otherwise leaves the partial
 * bytes with the client, where later calls continue until OpenFrame can check the complete frame.
 * SendFrame seals the frame in its buffer and succeeds only if one send takes all of it.
 */
#include "server/frame_io.h"

#include <cerrno>

#include "platform/socket.h"

namespace vt {
namespace {

ReceiveResult Invalid(FrameError error, int sys_error = 0) {
  return {ReceiveStatus::kInvalid, error, sys_error};
}

ReceiveResult Open(FrameBuffer& frame) {
  FrameError error = OpenFrame(frame);
  if (error != FrameError::kNone) return Invalid(error);
  return {ReceiveStatus::kFrame, FrameError::kNone, 0};
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

ReceiveResult ContinueGather(FrameBuffer& frame, ClientConnection& client) {
  int error = 0;
  ssize_t n = client.Receive(client.gather_end(), client.gather_missing(), &error);
  if (n < 0 && WouldBlock(error)) return {ReceiveStatus::kPending, FrameError::kNone, 0};
  if (n <= 0) {
    // The stream ended or failed mid-frame: the frame is short. The end of
    // stream stays readable and is seen by the next first read.
    client.EndGather();
    // A return of 0 is the end of the stream and sets no error code, so 0 is reported instead.
    return Invalid(FrameError::kShortRest, n < 0 ? error : 0);
  }
  client.GatherAdvance(static_cast<size_t>(n));
  if (client.gather_missing() > 0) return {ReceiveStatus::kPending, FrameError::kNone, 0};
  client.TakeGathered(frame);
  return Open(frame);
}

}  // namespace

ReceiveResult ReceiveFrame(FrameBuffer& frame, ClientConnection& client) {
  if (!client.open()) return {ReceiveStatus::kClosed, FrameError::kNone, EBADF};
  // This must come before the first read, or the rest of a half-received frame would be taken for
  // the head of a new one.
  if (client.gathering()) return ContinueGather(frame, client);

  int error = 0;
  ssize_t got = client.Receive(frame.data(), kFirstReadSize, &error);
  if (got < 0 && WouldBlock(error)) return {};
  if (got <= 0) return {ReceiveStatus::kClosed, FrameError::kNone, got < 0 ? error : 0};

  size_t frame_size = 0;
  FrameError head = CheckFrameHead(frame, static_cast<size_t>(got), &frame_size);
  if (head != FrameError::kNone) return Invalid(head);
  size_t have = static_cast<size_t>(got);
  if (frame_size <= have) return Open(frame);

  // Usually the rest is already there: take it straight into the buffer.
  ssize_t more = client.Receive(frame.data() + have, frame_size - have, &error);
  // Only a positive count is added, since -1 cast to size_t would wrap. If 32 bytes of a 64-byte
  // frame came first and 20 come now, have is 52 and the gather starts 12 bytes short.
  if (more > 0) have += static_cast<size_t>(more);
  if (have == frame_size) return Open(frame);
  if (more == 0 || (more < 0 && !WouldBlock(error))) {
    return Invalid(FrameError::kShortRest, more < 0 ? error : 0);
  }
  client.BeginGather(frame.data(), have, frame_size);
  return {ReceiveStatus::kPending, FrameError::kNone, 0};
}

bool SendFrame(FrameBuffer& frame, ClientConnection& client, FrameRandom& random) {
  if (!client.open()) return false;
  size_t size = SealFrame(frame, random);
  if (size == 0) return false;
  int error = 0;
  ssize_t sent = client.Send(frame.data(), size, &error);
  // Catches both an error (-1) and a short send; send_failed tells ConnectionSession::Send that
  // the stream can't be continued.
  if (sent != static_cast<ssize_t>(size)) {
    client.send_failed = true;
    return false;
  }
  return true;
}

}  // namespace vt
