// The device stand-in's wire format between a DeviceIo client and a key
// serving an endpoint socket (a UNIX stream socket). One connection is one
// open handle; requests on it are strictly one at a time.
//
//   request: u32 control code | u32 input length | u32 output length | input bytes
//   answer:  u32 error        | u32 output length | output bytes
//
// All fields little-endian. Error 0 is success, and the answer then carries
// exactly the output length asked for; any other error is a Windows error
// number (31, 87, ...) and the answer carries no output. Lengths above
// kWireMaxPayload are a protocol violation: the other side hangs up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"

namespace vt {

inline constexpr size_t kWireRequestHeaderSize = 12;
inline constexpr size_t kWireAnswerHeaderSize = 8;
inline constexpr uint32_t kWireMaxPayload = 4096;

struct WireRequestHeader {
  uint32_t code = 0;
  uint32_t in_len = 0;
  uint32_t out_len = 0;
};

struct WireAnswerHeader {
  uint32_t error = 0;
  uint32_t out_len = 0;
};

inline void EncodeWireRequest(const WireRequestHeader& header, uint8_t* out) {
  StoreLe32(out, header.code);
  StoreLe32(out + 4, header.in_len);
  StoreLe32(out + 8, header.out_len);
}

// False when a length is above kWireMaxPayload.
inline bool DecodeWireRequest(const uint8_t* in, WireRequestHeader* header) {
  header->code = LoadLe32(in);
  header->in_len = LoadLe32(in + 4);
  header->out_len = LoadLe32(in + 8);
  return header->in_len <= kWireMaxPayload && header->out_len <= kWireMaxPayload;
}

inline void EncodeWireAnswer(const WireAnswerHeader& header, uint8_t* out) {
  StoreLe32(out, header.error);
  StoreLe32(out + 4, header.out_len);
}

inline bool DecodeWireAnswer(const uint8_t* in, WireAnswerHeader* header) {
  header->error = LoadLe32(in);
  header->out_len = LoadLe32(in + 4);
  return header->out_len <= kWireMaxPayload;
}

}  // namespace vt
