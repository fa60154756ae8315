// Test oracle: AES-128 and the body cipher rebuilt on OpenSSL's EVP interface,
// sharing no code with the codec, so the codec's results can be checked
// against something it did not compute itself.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vt::testing {

using Block = std::array<uint8_t, 16>;

Block OpenSslEncrypt(const Block& key, const Block& in);
Block OpenSslDecrypt(const Block& key, const Block& in);

// The body cipher spelled out step by step on OpenSSL's AES-128.
std::vector<uint8_t> ReferenceFrameCrypt(std::vector<uint8_t> data, const Block& start,
                                         bool encipher);

Block BlockFromHex(const char* hex);

}  // namespace vt::testing
