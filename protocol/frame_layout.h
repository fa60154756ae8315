// The frame envelope: named offsets and sizes. A frame is a 28-byte header in
// the clear, a body enciphered from offset 28 on, and a CRC-8 check byte at
// offset `length`. Numbers are little-endian (platform/byte_order.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vt {

inline constexpr size_t kMagicOffset = 0;       // "VTIP"
inline constexpr size_t kLengthOffset = 4;      // signed 32-bit; also the check byte's offset
inline constexpr size_t kStartBlockOffset = 8;  // 16 bytes: body cipher key and counter
inline constexpr size_t kStartBlockSize = 16;
inline constexpr size_t kReservedOffset = 24;  // 4 bytes, clear, covered by the check byte
inline constexpr size_t kHeaderSize = 28;
inline constexpr size_t kBodyOffset = 28;  // command or answer code (signed 32-bit)
inline constexpr size_t kCodeOffset = 28;

inline constexpr uint32_t kMinFrameLength = 32;   // header and command code
inline constexpr uint32_t kMaxFrameLength = 288;  // largest length field
inline constexpr size_t kFirstReadSize = 33;      // the smallest frame on the wire
inline constexpr size_t kFrameBufferSize = kMaxFrameLength + 1;

inline constexpr uint8_t kFrameMagic[4] = {'V', 'T', 'I', 'P'};

// The one buffer in which a request is received, handled and answered in place.
using FrameBuffer = std::array<uint8_t, kFrameBufferSize>;

}  // namespace vt
