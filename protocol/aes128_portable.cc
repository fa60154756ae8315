// The portable AES-128: one 256-entry round table per direction (rotated for
// the other three rows) and the S-boxes, all generated at compile time from
// the field arithmetic so no hand-typed table can hide a wrong entry.
#include <array>
#include <bit>
#include <cstring>

#include "platform/byte_order.h"
#include "protocol/aes128.h"
#include "protocol/frame_crypt_loop.h"

namespace vt {
namespace {

constexpr uint8_t Xtime(uint8_t a) {
  return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return product;
}

constexpr uint8_t Rotl8(uint8_t v, int n) {
  return static_cast<uint8_t>((v << n) | (v >> (8 - n)));
}

constexpr std::array<uint8_t, 256> MakeSbox() {
  std::array<uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) {
    // The multiplicative inverse is x^254 (0 maps to 0).
    uint8_t inverse = 1;
    uint8_t power = static_cast<uint8_t>(x);
    for (int e = 254; e != 0; e >>= 1) {
      if (e & 1) inverse = GfMul(inverse, power);
      power = GfMul(power, power);
    }
    if (x == 0) inverse = 0;
    box[x] = static_cast<uint8_t>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^
                                  Rotl8(inverse, 3) ^ Rotl8(inverse, 4) ^ 0x63);
  }
  return box;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();

constexpr std::array<uint8_t, 256> MakeInverseSbox() {
  std::array<uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) box[kSbox[x]] = static_cast<uint8_t>(x);
  return box;
}

constexpr std::array<uint8_t, 256> kInverseSbox = MakeInverseSbox();

constexpr uint32_t Column(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
  return static_cast<uint32_t>(r0) | (static_cast<uint32_t>(r1) << 8) |
         (static_cast<uint32_t>(r2) << 16) | (static_cast<uint32_t>(r3) << 24);
}

// Columns are little-endian words: row r is bits 8r..8r+7. kEncTable[x] is the
// MixColumns column of S(x) standing in row 0; rotating it left by 8r gives
// the same byte standing in row r.
constexpr std::array<uint32_t, 256> MakeEncTable() {
  std::array<uint32_t, 256> table{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kSbox[x];
    table[x] = Column(GfMul(s, 2), s, s, GfMul(s, 3));
  }
  return table;
}

constexpr std::array<uint32_t, 256> MakeDecTable() {
  std::array<uint32_t, 256> table{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kInverseSbox[x];
    table[x] = Column(GfMul(s, 14), GfMul(s, 9), GfMul(s, 13), GfMul(s, 11));
  }
  return table;
}

constexpr std::array<uint32_t, 256> kEncTable = MakeEncTable();
constexpr std::array<uint32_t, 256> kDecTable = MakeDecTable();

inline uint8_t Byte(uint32_t word, int row) { return static_cast<uint8_t>(word >> (8 * row)); }

uint32_t SubWord(uint32_t w) {
  return Column(kSbox[Byte(w, 0)], kSbox[Byte(w, 1)], kSbox[Byte(w, 2)], kSbox[Byte(w, 3)]);
}

// InvMixColumns of one column, through the decryption table: the table's
// inverse S-box undoes the S-box applied first.
uint32_t InvMixColumn(uint32_t w) {
  return kDecTable[kSbox[Byte(w, 0)]] ^ std::rotl(kDecTable[kSbox[Byte(w, 1)]], 8) ^
         std::rotl(kDecTable[kSbox[Byte(w, 2)]], 16) ^ std::rotl(kDecTable[kSbox[Byte(w, 3)]], 24);
}

// Round keys as 44 little-endian column words.
using RoundWords = std::array<uint32_t, 4 * (kAesRounds + 1)>;

void ExpandWords(const uint8_t* key, RoundWords& w) {
  for (int i = 0; i < 4; ++i) w[i] = LoadLe32(key + 4 * i);
  uint8_t rcon = 1;
  for (size_t i = 4; i < w.size(); ++i) {
    uint32_t temp = w[i - 1];
    if (i % 4 == 0) {
      // RotWord moves row 1 to row 0: a right rotation of the little-endian word.
      temp = SubWord(std::rotr(temp, 8)) ^ rcon;
      rcon = Xtime(rcon);
    }
    w[i] = w[i - 4] ^ temp;
  }
}

void LoadWords(const Aes128Schedule& schedule, RoundWords& w) {
  for (size_t i = 0; i < w.size(); ++i) w[i] = LoadLe32(schedule.bytes + 4 * i);
}

void EncryptWords(const RoundWords& w, const uint8_t* in, uint8_t* out) {
  uint32_t s[4];
  for (int c = 0; c < 4; ++c) s[c] = LoadLe32(in + 4 * c) ^ w[c];
  for (int round = 1; round < kAesRounds; ++round) {
    uint32_t t[4];
    // ShiftRows: row r of column c comes from column c + r.
    for (int c = 0; c < 4; ++c) {
      t[c] = kEncTable[Byte(s[c], 0)] ^ std::rotl(kEncTable[Byte(s[(c + 1) & 3], 1)], 8) ^
             std::rotl(kEncTable[Byte(s[(c + 2) & 3], 2)], 16) ^
             std::rotl(kEncTable[Byte(s[(c + 3) & 3], 3)], 24) ^ w[4 * round + c];
    }
    std::memcpy(s, t, sizeof s);
  }
  for (int c = 0; c < 4; ++c) {
    const uint32_t last = Column(kSbox[Byte(s[c], 0)], kSbox[Byte(s[(c + 1) & 3], 1)],
                                 kSbox[Byte(s[(c + 2) & 3], 2)], kSbox[Byte(s[(c + 3) & 3], 3)]);
    StoreLe32(out + 4 * c, last ^ w[4 * kAesRounds + c]);
  }
}

// The equivalent inverse cipher (FIPS-197 5.3.5): round keys 1..9 pass through
// InvMixColumns so every middle round is one table lookup per byte.
void DecryptWords(const RoundWords& w, const uint8_t* in, uint8_t* out) {
  uint32_t s[4];
  for (int c = 0; c < 4; ++c) s[c] = LoadLe32(in + 4 * c) ^ w[4 * kAesRounds + c];
  for (int round = kAesRounds - 1; round > 0; --round) {
    uint32_t t[4];
    // InvShiftRows: row r of column c comes from column c - r.
    for (int c = 0; c < 4; ++c) {
      t[c] = kDecTable[Byte(s[c], 0)] ^ std::rotl(kDecTable[Byte(s[(c + 3) & 3], 1)], 8) ^
             std::rotl(kDecTable[Byte(s[(c + 2) & 3], 2)], 16) ^
             std::rotl(kDecTable[Byte(s[(c + 1) & 3], 3)], 24) ^ InvMixColumn(w[4 * round + c]);
    }
    std::memcpy(s, t, sizeof s);
  }
  for (int c = 0; c < 4; ++c) {
    const uint32_t last =
        Column(kInverseSbox[Byte(s[c], 0)], kInverseSbox[Byte(s[(c + 3) & 3], 1)],
               kInverseSbox[Byte(s[(c + 2) & 3], 2)], kInverseSbox[Byte(s[(c + 1) & 3], 3)]);
    StoreLe32(out + 4 * c, last ^ w[c]);
  }
}

void ExpandKey(const uint8_t* key, Aes128Schedule* schedule) {
  RoundWords w;
  ExpandWords(key, w);
  for (size_t i = 0; i < w.size(); ++i) StoreLe32(schedule->bytes + 4 * i, w[i]);
}

void Encrypt(const Aes128Schedule& schedule, const uint8_t* in, uint8_t* out) {
  RoundWords w;
  LoadWords(schedule, w);
  EncryptWords(w, in, out);
}

void Decrypt(const Aes128Schedule& schedule, const uint8_t* in, uint8_t* out) {
  RoundWords w;
  LoadWords(schedule, w);
  DecryptWords(w, in, out);
}

void EncryptWithKey(const uint8_t* key, const uint8_t* in, uint8_t* out) {
  RoundWords w;
  ExpandWords(key, w);
  EncryptWords(w, in, out);
}

void DecryptWithKey(const uint8_t* key, const uint8_t* in, uint8_t* out) {
  RoundWords w;
  ExpandWords(key, w);
  DecryptWords(w, in, out);
}

struct PortableCipher {
  using Block = std::array<uint8_t, 16>;
  static Block Load(const uint8_t* p) {
    Block b;
    std::memcpy(b.data(), p, b.size());
    return b;
  }
  static void Store(uint8_t* p, const Block& b) { std::memcpy(p, b.data(), b.size()); }
  static Block Counter(uint64_t lo, uint64_t hi) {
    Block b;
    StoreLe64(b.data(), lo);
    StoreLe64(b.data() + 8, hi);
    return b;
  }
  static Block Xor(const Block& a, const Block& b) {
    Block out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
    return out;
  }
  static Block Fill(uint8_t value) {
    Block b;
    b.fill(value);
    return b;
  }
  static Block EncryptWithKey(const Block& key, const Block& in) {
    Block out;
    vt::EncryptWithKey(key.data(), in.data(), out.data());
    return out;
  }
  static Block DecryptWithKey(const Block& key, const Block& in) {
    Block out;
    vt::DecryptWithKey(key.data(), in.data(), out.data());
    return out;
  }
};

constexpr Aes128Ops kPortableOps = {
    "portable",
    ExpandKey,
    Encrypt,
    Decrypt,
    EncryptWithKey,
    DecryptWithKey,
    internal::RunFrameCrypt<PortableCipher>,
};

}  // namespace

const Aes128Ops& Aes128Portable() { return kPortableOps; }

}  // namespace vt
