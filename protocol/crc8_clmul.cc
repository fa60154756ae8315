// CRC-8/MAXIM by carry-less multiplication. This file alone is compiled with
// -mpclmul; Crc8MaximClmul() checks the processor before handing out the
// function that uses it.
//
// Bits are taken least significant first, so loading 16 message bytes
// little-endian gives a 128-bit register whose bit k is the coefficient of
// x^(127-k): the message's first bit is its highest power. Each step folds
// the register forward over the next 16 bytes: X' = X * x^128 + D, taken
// modulo P = x^8 + x^5 + x^4 + 1 only as far as keeping X within 128 bits.
// With X = H * x^64 + L (H in the low lane, L in the high lane), X * x^128
// equals H * (x^192 mod P) + L * (x^128 mod P) modulo P. A carry-less product
// of two such reflected 64-bit values comes out multiplied by x once more,
// hence the constants x^191 and x^127 below. What is left after the last
// whole block is a 16-byte message with the same CRC, finished by the tables.
#include <immintrin.h>

#include "protocol/crc8.h"

namespace vt {
namespace {

// x^n mod P, bit d holding the coefficient of x^d.
constexpr uint8_t PowerModP(int n) {
  unsigned value = 1;
  for (int i = 0; i < n; ++i) {
    value <<= 1;
    if (value & 0x100) value ^= 0x131;
  }
  return static_cast<uint8_t>(value);
}

// A polynomial of degree below 8 as a reflected 64-bit lane (bit i holds x^(63-i)).
constexpr long long Reflected64(uint8_t poly) {
  unsigned long long lane = 0;
  for (int d = 0; d < 8; ++d) {
    if (poly & (1u << d)) lane |= 1ull << (63 - d);
  }
  return static_cast<long long>(lane);
}

constexpr long long kFoldHigh = Reflected64(PowerModP(191));
constexpr long long kFoldLow = Reflected64(PowerModP(127));

// Below this the table path is as fast and needs no setup.
constexpr size_t kMinClmulSize = 32;

uint8_t Crc8Clmul(const uint8_t* data, size_t size) {
  if (size < kMinClmulSize) return Crc8MaximSliced(data, size);
  const __m128i fold = _mm_set_epi64x(kFoldLow, kFoldHigh);
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  size_t done = 16;
  for (; size - done >= 16; done += 16) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + done));
    const __m128i high = _mm_clmulepi64_si128(x, fold, 0x00);
    const __m128i low = _mm_clmulepi64_si128(x, fold, 0x11);
    x = _mm_xor_si128(_mm_xor_si128(high, low), next);
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  const uint8_t crc = Crc8MaximSliced(rest, sizeof rest);
  return Crc8MaximSliced(data + done, size - done, crc);
}

}  // namespace

Crc8Function Crc8MaximClmul() {
  static const bool supported = __builtin_cpu_supports("pclmul");
  return supported ? &Crc8Clmul : nullptr;
}

}  // namespace vt
