/*
 * Runs single blocks through OpenSSL and chains them into the frame body cipher, one plain step at
 * a time. ReferenceFrameCrypt changes the key after each block and finishes a partial block with a
 * key stream. An OpenSSL failure aborts the test program, so a broken reference cannot pass for a
 * result.
 */
#include "tests/protocol/openssl_reference.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vt::testing {
namespace {

Block RunEcb(const Block& key, const Block& in, bool encipher) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  Block out{};
  int written = 0;
  // Padding must be off: with it on, deciphering holds back the last block until a final call, and
  // written would be 0 instead of 16.
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                        encipher ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(), 16) != 1 || written != 16) {
    std::abort();
  }
  return out;
}

}  // namespace

Block OpenSslEncrypt(const Block& key, const Block& in) { return RunEcb(key, in, true); }
Block OpenSslDecrypt(const Block& key, const Block& in) { return RunEcb(key, in, false); }

std::vector<uint8_t> ReferenceFrameCrypt(std::vector<uint8_t> data, const Block& start,
                                         bool encipher) {
  Block counter = start;
  Block key = start;
  const size_t blocks = data.size() / 16;
  for (size_t n = 0; n < blocks; ++n) {
    for (size_t i = 0; i < 16 && ++counter[i] == 0; ++i) {
    }
    Block in;
    std::copy_n(data.begin() + 16 * n, 16, in.begin());
    const Block out = encipher ? OpenSslEncrypt(key, in) : OpenSslDecrypt(key, in);
    // The next key mixes in the plain block in either direction: the input when enciphering, the
    // output when deciphering.
    const Block& plain = encipher ? in : out;
    std::copy(out.begin(), out.end(), data.begin() + 16 * n);
    for (size_t i = 0; i < 16; ++i) key[i] = counter[i] ^ plain[i];
  }
  const size_t tail = data.size() % 16;
  if (tail > 0) {
    Block pad;
    pad.fill(static_cast<uint8_t>(tail));
    // Encrypts in both directions, since XOR with the same stream undoes itself.
    const Block stream = OpenSslEncrypt(key, pad);
    for (size_t i = 0; i < tail; ++i) data[16 * blocks + i] ^= stream[i];
  }
  return data;
}

Block BlockFromHex(const char* hex) {
  Block block{};
  for (size_t i = 0; i < 16; ++i) {
    // hex must hold at least 32 digits without separators; the closing 0 limits strtoul to two of
    // them.
    const char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
    block[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
  }
  return block;
}

}  // namespace vt::testing
