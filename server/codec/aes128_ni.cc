// AES-128 on the processor's AES instructions. This file alone is compiled
// with -maes -msse4.1; nothing in it may run before aes128_select.cc has
// checked the processor, so it exports only its table of functions.
#include <immintrin.h>

#include "server/codec/aes128.h"
#include "server/codec/aes128_ni_ops.h"

namespace vt {
namespace {

// One step of the key schedule: w[i..i+3] from w[i-4..i-1]. The round
// constant must be an immediate, hence the template.
template <int kRcon>
inline __m128i NextRoundKey(__m128i key) {
  __m128i assist = _mm_aeskeygenassist_si128(key, kRcon);
  assist = _mm_shuffle_epi32(assist, 0xFF);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

inline void ExpandAll(__m128i k, __m128i* rk) {
  rk[0] = k;
  rk[1] = NextRoundKey<0x01>(rk[0]);
  rk[2] = NextRoundKey<0x02>(rk[1]);
  rk[3] = NextRoundKey<0x04>(rk[2]);
  rk[4] = NextRoundKey<0x08>(rk[3]);
  rk[5] = NextRoundKey<0x10>(rk[4]);
  rk[6] = NextRoundKey<0x20>(rk[5]);
  rk[7] = NextRoundKey<0x40>(rk[6]);
  rk[8] = NextRoundKey<0x80>(rk[7]);
  rk[9] = NextRoundKey<0x1B>(rk[8]);
  rk[10] = NextRoundKey<0x36>(rk[9]);
}

inline __m128i EncryptRounds(const __m128i* rk, __m128i b) {
  b = _mm_xor_si128(b, rk[0]);
  for (int round = 1; round < kAesRounds; ++round) b = _mm_aesenc_si128(b, rk[round]);
  return _mm_aesenclast_si128(b, rk[kAesRounds]);
}

// The equivalent inverse cipher wants round keys 1..9 through InvMixColumns.
inline __m128i DecryptRounds(const __m128i* rk, __m128i b) {
  b = _mm_xor_si128(b, rk[kAesRounds]);
  for (int round = kAesRounds - 1; round > 0; --round) {
    b = _mm_aesdec_si128(b, _mm_aesimc_si128(rk[round]));
  }
  return _mm_aesdeclast_si128(b, rk[0]);
}

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void LoadSchedule(const Aes128Schedule& schedule, __m128i* rk) {
  for (int i = 0; i <= kAesRounds; ++i) rk[i] = Load(schedule.bytes + 16 * i);
}

void ExpandKey(const uint8_t* key, Aes128Schedule* schedule) {
  __m128i rk[kAesRounds + 1];
  ExpandAll(Load(key), rk);
  for (int i = 0; i <= kAesRounds; ++i) Store(schedule->bytes + 16 * i, rk[i]);
}

void Encrypt(const Aes128Schedule& schedule, const uint8_t* in, uint8_t* out) {
  __m128i rk[kAesRounds + 1];
  LoadSchedule(schedule, rk);
  Store(out, EncryptRounds(rk, Load(in)));
}

void Decrypt(const Aes128Schedule& schedule, const uint8_t* in, uint8_t* out) {
  __m128i rk[kAesRounds + 1];
  LoadSchedule(schedule, rk);
  Store(out, DecryptRounds(rk, Load(in)));
}

// Expansion and rounds interleaved: each round starts as soon as its key is
// ready, and the schedule never leaves the registers.
void EncryptWithKey(const uint8_t* key, const uint8_t* in, uint8_t* out) {
  __m128i k = Load(key);
  __m128i b = _mm_xor_si128(Load(in), k);
  k = NextRoundKey<0x01>(k);
  b = _mm_aesenc_si128(b, k);
  k = NextRoundKey<0x02>(k);
  b = _mm_aesenc_si128(b, k);
  k = NextRoundKey<0x04>(k);
  b = _mm_aesenc_si128(b, k);
  k = NextRoundKey<0x08>(k);
  b = _mm_aesenc_si128(b, k);
  k = NextRoundKey<0x10>(k);
  b = _mm_aesenc_si128(b, k);
  k = NextRoundKey<0x20>(k);
  b = _mm_aesenc_si128(b, k);
  k = NextRoundKey<0x40>(k);
  b = _mm_aesenc_si128(b, k);
  k = NextRoundKey<0x80>(k);
  b = _mm_aesenc_si128(b, k);
  k = NextRoundKey<0x1B>(k);
  b = _mm_aesenc_si128(b, k);
  k = NextRoundKey<0x36>(k);
  Store(out, _mm_aesenclast_si128(b, k));
}

void DecryptWithKey(const uint8_t* key, const uint8_t* in, uint8_t* out) {
  __m128i rk[kAesRounds + 1];
  ExpandAll(Load(key), rk);
  Store(out, DecryptRounds(rk, Load(in)));
}

constexpr Aes128Ops kNiOps = {"aes-ni", ExpandKey,      Encrypt,
                              Decrypt,  EncryptWithKey, DecryptWithKey};

}  // namespace

const Aes128Ops& Aes128NiOpsUnchecked() { return kNiOps; }

}  // namespace vt
