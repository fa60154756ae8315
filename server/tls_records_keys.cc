// The session's keys: from the handshake's traffic secrets, and again at
// each key update (HKDF-Expand-Label over libcrypto's HKDF).
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>

#include "server/tls_records.h"

namespace vt {

// hash_size is the digest's length and so the size of each traffic secret under the suite.
// key_size is how much of Direction::key is used: 16 of its 32 bytes for AES-128-GCM.
struct TlsSuite {
  uint16_t code;
  const char* cipher;
  const char* digest;
  size_t key_size;
  size_t hash_size;
};

namespace {

constexpr TlsSuite kSuites[] = {
    {0x1302, "AES-256-GCM", "SHA384", 32, 48},
    {0x1303, "ChaCha20-Poly1305", "SHA256", 32, 32},
    {0x1301, "AES-128-GCM", "SHA256", 16, 32},
};

// `suite` must be an element of kSuites itself, not a copy, since its address gives the index. The
// ciphers are fetched together on the first call and kept from then on; an entry is null when its
// fetch failed, which Start checks.
const EVP_CIPHER* CipherOf(const TlsSuite& suite) {
  static const std::array<EVP_CIPHER*, std::size(kSuites)> ciphers = [] {
    std::array<EVP_CIPHER*, std::size(kSuites)> fetched{};
    for (size_t i = 0; i < fetched.size(); ++i) {
      fetched[i] = EVP_CIPHER_fetch(nullptr, kSuites[i].cipher, nullptr);
    }
    return fetched;
  }();
  return ciphers[static_cast<size_t>(&suite - kSuites)];
}

// HKDF-Expand-Label(secret, label, "", size).
bool ExpandLabel(const TlsSuite& suite, const uint8_t* secret, const char* label, uint8_t* out,
                 size_t size) {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  std::string info;
  const std::string full = std::string("tls13 ") + label;
  // The output size in two bytes, the label's length in one, the label, then a zero length for the
  // context. For "key" with 32 bytes that is 00 20 09, "tls13 key", 00.
  info += static_cast<char>(size >> 8);
  info += static_cast<char>(size & 0xff);
  info += static_cast<char>(full.size());
  info += full;
  info += '\0';  // no context
  EVP_KDF_CTX* context = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  if (context == nullptr) return false;
  // The traffic secret is already a pseudorandom key, so HKDF's extract step is left out.
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(suite.digest), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret),
                                        suite.hash_size),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  const bool ok = EVP_KDF_derive(context, out, size, params) == 1;
  EVP_KDF_CTX_free(context);
  return ok;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// --- The secrets, from the handshake ----------------------------------------

TrafficSecrets::~TrafficSecrets() {
  // A plain memset could be dropped by the compiler, as the object is about to go away.
  OPENSSL_cleanse(client, sizeof client);
  OPENSSL_cleanse(server, sizeof server);
}

void TrafficSecrets::Take(std::string_view line) {
  // "<label> <client random, hex> <secret, hex>"
  const size_t first = line.find(' ');
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return;
  const std::string_view label = line.substr(0, first);
  const std::string_view hex = line.substr(second + 1);
  uint8_t* to = label == "CLIENT_TRAFFIC_SECRET_0"   ? client
                : label == "SERVER_TRAFFIC_SECRET_0" ? server
                                                     : nullptr;
  // Two digits make a byte: 96 digits fill all 48 bytes for a SHA384 suite, and more would run
  // past the array. The size is set only after the last digit was read.
  if (to == nullptr || hex.size() % 2 != 0 || hex.size() / 2 > kMaxSize) return;
  for (size_t i = 0; i < hex.size() / 2; ++i) {
    const int high = HexDigit(hex[2 * i]);
    const int low = HexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return;
    to[i] = static_cast<uint8_t>(high << 4 | low);
  }
  (to == client ? client_size : server_size) = hex.size() / 2;
}

// --- Keys -------------------------------------------------------------------

const char* TlsRecords::SuiteNames() {
  return "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";
}

std::unique_ptr<TlsRecords> TlsRecords::Start(uint16_t suite, const TrafficSecrets& secrets) {
  const TlsSuite* found = std::find_if(std::begin(kSuites), std::end(kSuites),
                                       [&](const TlsSuite& s) { return s.code == suite; });
  // A secret that Take never received still has size 0 and is refused here, as is one made for a
  // digest of another length.
  if (found == std::end(kSuites) || CipherOf(*found) == nullptr ||
      secrets.client_size != found->hash_size || secrets.server_size != found->hash_size) {
    return nullptr;
  }
  std::unique_ptr<TlsRecords> records(new TlsRecords());
  records->suite_ = found;
  records->cipher_ = CipherOf(*found);
  // This is the server's end: it reads what the client's secret protects and writes under its own.
  if (!records->Derive(records->read_, secrets.client) ||
      !records->Derive(records->write_, secrets.server)) {
    return nullptr;
  }
  return records;
}

TlsRecords::~TlsRecords() {
  OPENSSL_cleanse(&read_, sizeof read_);
  OPENSSL_cleanse(&write_, sizeof write_);
}

// Keeps the secret for the next update and restarts the sequence at zero, since the record count
// begins anew with each key. Both sizes come from suite_, which must be set before.
bool TlsRecords::Derive(Direction& direction, const uint8_t* secret) {
  std::memmove(direction.secret, secret, suite_->hash_size);
  direction.sequence = 0;
  return ExpandLabel(*suite_, direction.secret, "key", direction.key, suite_->key_size) &&
         ExpandLabel(*suite_, direction.secret, "iv", direction.iv, sizeof direction.iv);
}

bool TlsRecords::Update(Direction& direction) {
  // The next secret gets a buffer of its own because the current one is the input while it is
  // made. Derive then replaces secret, key and IV, and the buffer is wiped whether or not that
  // worked.
  uint8_t next[TrafficSecrets::kMaxSize];
  const bool ok = ExpandLabel(*suite_, direction.secret, "traffic upd", next, suite_->hash_size) &&
                  Derive(direction, next);
  OPENSSL_cleanse(next, sizeof next);
  return ok;
}

}  // namespace vt
