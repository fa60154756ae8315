// The frame codec without I/O: checks, seals and opens frames held in a
// FrameBuffer. Readers and writers (the session server, the client library,
// the fuzzers) feed it bytes; it returns a reason that tests can assert.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame_layout.h"
#include "protocol/frame_random.h"

namespace vt {

enum class FrameError {
  kNone = 0,
  kShortRead,  // fewer than 32 bytes at the first read
  kBadMagic,   // bytes 0..3 are not "VTIP"
  kBadLength,  // length field below 32 or above 288 (as unsigned)
  kShortRest,  // the rest of the frame did not arrive (in time)
  kBadCheck,   // CRC-8 over the plain frame and its check byte is not 0
};

// A short, stable name for logs and test messages ("bad check byte", ...).
const char* FrameErrorText(FrameError error);

// Receiving, first half: `got` bytes of the first read lie at buf[0..got).
// Checks the count, the magic and the length field. On kNone, *frame_size is
// length + 1, the number of bytes the frame occupies on the connection.
FrameError CheckFrameHead(const FrameBuffer& buf, size_t got, size_t* frame_size);

// Receiving, second half: buf holds a whole frame (length + 1 bytes, head
// already checked). Deciphers the body in place, verifies the check byte and,
// on success, zeroes every byte from offset `length` to the end of buf.
FrameError OpenFrame(FrameBuffer& buf);

// Sending: the caller has written the length field and the body in the clear.
// Writes the magic, draws bytes 8 and 9 from `random`, stores the check byte
// and enciphers the body. Returns the number of bytes to send (length + 1),
// or 0 without touching buf when the length field, as unsigned, is above 288.
size_t SealFrame(FrameBuffer& buf, FrameRandom& random);

}  // namespace vt
