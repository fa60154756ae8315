// AES-128 on the processor's AES instructions. This file alone is compiled
// with -maes -msse4.1; nothing in it may run before aes128_select.cc has
// checked the processor, so it exports only its table of functions.
#include <immintrin.h>

#include "protocol/aes128.h"
#include "protocol/aes128_ni_ops.h"
#include "protocol/frame_crypt_loop.h"

namespace vt {
namespace {

// The key schedule, shaped for a short critical path. The body cipher's
// decipher direction waits for a whole schedule per block, so the time from
// one round key to the next is what bounds it.
//
// Round key i is P(rk[i-1]) ^ T[i], where P is the running XOR of the four
// words (w0, w0^w1, w0^w1^w2, w0^..^w3) and T[i] is SubWord(RotWord(last
// word)) ^ Rcon in every word. By linearity P(rk[i-1]) = P(P(rk[i-2])) ^
// P(T[i-1]), with P(P(x)) = x ^ (x << 64 bits) and P(T) = (T, 0, T, 0): the
// "early" part of each round key is known before T[i] is. AESKEYGENASSIST
// reads only the last word of its input and leaves T[i] in its own last word,
// so the chain from one step to the next is that instruction and one XOR;
// broadcasting T[i] into the full round key happens beside the chain.
template <int kRcon>
[[gnu::always_inline]] inline __m128i Assist(__m128i lead) {
  return _mm_aeskeygenassist_si128(lead, kRcon);
}

// Keeps the compiler from reassociating XORs so that two of them land on the
// chain behind AESKEYGENASSIST instead of one.
[[gnu::always_inline]] inline __m128i Settled(__m128i v) {
  asm("" : "+x"(v));
  return v;
}

class KeyChain {
 public:
  [[gnu::always_inline]] explicit KeyChain(__m128i key) : before_(key) {
    __m128i prefix = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    prefix = Settled(_mm_xor_si128(prefix, _mm_slli_si128(prefix, 8)));
    const __m128i assist = Assist<0x01>(key);
    lead_ = _mm_xor_si128(prefix, assist);
    spread_ = _mm_shuffle_epi32(assist, 0xFF);
    current_ = _mm_xor_si128(prefix, spread_);
  }

  // Round key 1 after construction, then one further per Advance.
  __m128i current() const { return current_; }

  template <int kRcon>
  [[gnu::always_inline]] void Advance() {
    const __m128i even_words = _mm_set_epi32(0, -1, 0, -1);
    const __m128i early = Settled(_mm_xor_si128(_mm_xor_si128(before_, _mm_slli_si128(before_, 8)),
                                                _mm_and_si128(spread_, even_words)));
    const __m128i assist = Assist<kRcon>(lead_);
    lead_ = _mm_xor_si128(early, assist);
    spread_ = _mm_shuffle_epi32(assist, 0xFF);
    before_ = current_;
    current_ = _mm_xor_si128(early, spread_);
  }

 private:
  __m128i before_;   // rk[i-1]
  __m128i current_;  // rk[i]
  __m128i spread_;   // T[i] in every word
  __m128i lead_;     // last word equal to rk[i]'s; the other words are not
};

inline void ExpandAll(__m128i k, __m128i* rk) {
  KeyChain chain(k);
  rk[0] = k;
  rk[1] = chain.current();
  chain.Advance<0x02>();
  rk[2] = chain.current();
  chain.Advance<0x04>();
  rk[3] = chain.current();
  chain.Advance<0x08>();
  rk[4] = chain.current();
  chain.Advance<0x10>();
  rk[5] = chain.current();
  chain.Advance<0x20>();
  rk[6] = chain.current();
  chain.Advance<0x40>();
  rk[7] = chain.current();
  chain.Advance<0x80>();
  rk[8] = chain.current();
  chain.Advance<0x1B>();
  rk[9] = chain.current();
  chain.Advance<0x36>();
  rk[10] = chain.current();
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
[[gnu::always_inline]] inline __m128i EncryptWithKeyBlock(__m128i k, __m128i b) {
  KeyChain chain(k);
  b = _mm_xor_si128(b, k);
  b = _mm_aesenc_si128(b, chain.current());
  chain.Advance<0x02>();
  b = _mm_aesenc_si128(b, chain.current());
  chain.Advance<0x04>();
  b = _mm_aesenc_si128(b, chain.current());
  chain.Advance<0x08>();
  b = _mm_aesenc_si128(b, chain.current());
  chain.Advance<0x10>();
  b = _mm_aesenc_si128(b, chain.current());
  chain.Advance<0x20>();
  b = _mm_aesenc_si128(b, chain.current());
  chain.Advance<0x40>();
  b = _mm_aesenc_si128(b, chain.current());
  chain.Advance<0x80>();
  b = _mm_aesenc_si128(b, chain.current());
  chain.Advance<0x1B>();
  b = _mm_aesenc_si128(b, chain.current());
  chain.Advance<0x36>();
  return _mm_aesenclast_si128(b, chain.current());
}

// Round keys 1..9 go through InvMixColumns as they come off the chain, so
// the whole schedule stays in registers and the rounds start on the last key.
[[gnu::always_inline]] inline __m128i DecryptWithKeyBlock(__m128i k, __m128i b) {
  KeyChain chain(k);
  const __m128i d1 = _mm_aesimc_si128(chain.current());
  chain.Advance<0x02>();
  const __m128i d2 = _mm_aesimc_si128(chain.current());
  chain.Advance<0x04>();
  const __m128i d3 = _mm_aesimc_si128(chain.current());
  chain.Advance<0x08>();
  const __m128i d4 = _mm_aesimc_si128(chain.current());
  chain.Advance<0x10>();
  const __m128i d5 = _mm_aesimc_si128(chain.current());
  chain.Advance<0x20>();
  const __m128i d6 = _mm_aesimc_si128(chain.current());
  chain.Advance<0x40>();
  const __m128i d7 = _mm_aesimc_si128(chain.current());
  chain.Advance<0x80>();
  const __m128i d8 = _mm_aesimc_si128(chain.current());
  chain.Advance<0x1B>();
  const __m128i d9 = _mm_aesimc_si128(chain.current());
  chain.Advance<0x36>();
  b = _mm_xor_si128(b, chain.current());
  b = _mm_aesdec_si128(b, d9);
  b = _mm_aesdec_si128(b, d8);
  b = _mm_aesdec_si128(b, d7);
  b = _mm_aesdec_si128(b, d6);
  b = _mm_aesdec_si128(b, d5);
  b = _mm_aesdec_si128(b, d4);
  b = _mm_aesdec_si128(b, d3);
  b = _mm_aesdec_si128(b, d2);
  b = _mm_aesdec_si128(b, d1);
  return _mm_aesdeclast_si128(b, k);
}

void EncryptWithKey(const uint8_t* key, const uint8_t* in, uint8_t* out) {
  Store(out, EncryptWithKeyBlock(Load(key), Load(in)));
}

void DecryptWithKey(const uint8_t* key, const uint8_t* in, uint8_t* out) {
  Store(out, DecryptWithKeyBlock(Load(key), Load(in)));
}

struct NiCipher {
  using Block = __m128i;
  static Block Load(const uint8_t* p) { return vt::Load(p); }
  static void Store(uint8_t* p, Block b) { vt::Store(p, b); }
  static Block Counter(uint64_t lo, uint64_t hi) {
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  }
  static Block Xor(Block a, Block b) { return _mm_xor_si128(a, b); }
  static Block Fill(uint8_t value) { return _mm_set1_epi8(static_cast<char>(value)); }
  static Block EncryptWithKey(Block key, Block in) { return EncryptWithKeyBlock(key, in); }
  static Block DecryptWithKey(Block key, Block in) { return DecryptWithKeyBlock(key, in); }
};

constexpr Aes128Ops kNiOps = {
    "aes-ni",
    ExpandKey,
    Encrypt,
    Decrypt,
    EncryptWithKey,
    DecryptWithKey,
    internal::RunFrameCrypt<NiCipher>,
};

}  // namespace

const Aes128Ops& Aes128NiOpsUnchecked() { return kNiOps; }

}  // namespace vt
