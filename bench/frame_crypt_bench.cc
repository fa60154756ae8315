// The body cipher against OpenSSL's AES-128 doing the same work: the key
// changes with every 16-byte block, so OpenSSL is re-keyed per block (and for
// the tail), with the same counter, key chaining and tail as the codec. Bodies
// of 4 bytes (the smallest frame) and 260 bytes (the largest).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "protocol/aes128.h"
#include "protocol/frame_crypt.h"

namespace vt {
namespace {

using Block = std::array<uint8_t, 16>;

Block StartBlock() {
  Block start;
  for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<uint8_t>(0x5A ^ (i * 29));
  return start;
}

std::vector<uint8_t> Body(size_t size) {
  std::mt19937 rng(static_cast<uint32_t>(size));
  std::vector<uint8_t> body(size);
  for (auto& b : body) b = static_cast<uint8_t>(rng());
  return body;
}

// One cipher context for the whole run, re-keyed per block: the cheapest way
// OpenSSL's interface allows when every block has its own key.
class OpenSslFrameCrypt {
 public:
  OpenSslFrameCrypt() : enc_(EVP_CIPHER_CTX_new()), dec_(EVP_CIPHER_CTX_new()) {
    const uint8_t zero[16] = {};
    EVP_EncryptInit_ex(enc_, EVP_aes_128_ecb(), nullptr, zero, nullptr);
    EVP_CIPHER_CTX_set_padding(enc_, 0);
    EVP_DecryptInit_ex(dec_, EVP_aes_128_ecb(), nullptr, zero, nullptr);
    EVP_CIPHER_CTX_set_padding(dec_, 0);
  }
  ~OpenSslFrameCrypt() {
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
  }
  OpenSslFrameCrypt(const OpenSslFrameCrypt&) = delete;
  OpenSslFrameCrypt& operator=(const OpenSslFrameCrypt&) = delete;

  void Run(uint8_t* data, int count, const uint8_t* start, CryptDirection direction) {
    if (count <= 0) return;
    uint8_t counter[16], key[16], plain[16];
    std::memcpy(counter, start, 16);
    std::memcpy(key, start, 16);
    const int blocks = count / 16;
    for (int n = 0; n < blocks; ++n) {
      uint8_t* block = data + 16 * n;
      for (int i = 0; i < 16 && ++counter[i] == 0; ++i) {
      }
      if (direction == CryptDirection::kEncipher) {
        std::memcpy(plain, block, 16);
        Encrypt(key, plain, block);
      } else {
        int written = 0;
        EVP_DecryptInit_ex(dec_, nullptr, nullptr, key, nullptr);
        EVP_DecryptUpdate(dec_, block, &written, block, 16);
        std::memcpy(plain, block, 16);
      }
      for (int i = 0; i < 16; ++i) key[i] = counter[i] ^ plain[i];
    }
    const int tail = count % 16;
    if (tail > 0) {
      uint8_t stream[16];
      std::memset(stream, tail, 16);
      Encrypt(key, stream, stream);
      for (int i = 0; i < tail; ++i) data[16 * blocks + i] ^= stream[i];
    }
  }

 private:
  void Encrypt(const uint8_t* key, const uint8_t* in, uint8_t* out) {
    int written = 0;
    EVP_EncryptInit_ex(enc_, nullptr, nullptr, key, nullptr);
    EVP_EncryptUpdate(enc_, out, &written, in, 16);
  }

  EVP_CIPHER_CTX* enc_;
  EVP_CIPHER_CTX* dec_;
};

enum class Engine { kBest, kPortable, kOpenSsl };

void Crypt(Engine engine, OpenSslFrameCrypt& openssl, uint8_t* data, int count,
           const uint8_t* start, CryptDirection direction) {
  switch (engine) {
    case Engine::kBest:
      FrameCrypt(data, count, start, direction);
      break;
    case Engine::kPortable:
      FrameCryptWith(Aes128Portable(), data, count, start, direction);
      break;
    case Engine::kOpenSsl:
      openssl.Run(data, count, start, direction);
      break;
  }
}

// A figure means nothing if the engines disagree, so each benchmark first
// checks its engine against the codec's own portable path.
bool AgreesWithPortable(Engine engine, OpenSslFrameCrypt& openssl, size_t size) {
  const Block start = StartBlock();
  const auto body = Body(size);
  auto expected = body;
  auto got = body;
  FrameCryptWith(Aes128Portable(), expected.data(), static_cast<int>(size), start.data(),
                 CryptDirection::kEncipher);
  Crypt(engine, openssl, got.data(), static_cast<int>(size), start.data(),
        CryptDirection::kEncipher);
  if (got != expected) return false;
  Crypt(engine, openssl, got.data(), static_cast<int>(size), start.data(),
        CryptDirection::kDecipher);
  return got == body;
}

void BM_FrameCrypt(benchmark::State& state, Engine engine, CryptDirection direction) {
  OpenSslFrameCrypt openssl;
  const size_t size = static_cast<size_t>(state.range(0));
  if (!AgreesWithPortable(engine, openssl, size)) {
    state.SkipWithError("engine disagrees with the portable body cipher");
    return;
  }
  const Block start = StartBlock();
  auto data = Body(size);
  for (auto _ : state) {
    // Enciphering the previous output keeps every run's input different and
    // the work live; the cost per run does not depend on the bytes.
    Crypt(engine, openssl, data.data(), static_cast<int>(size), start.data(), direction);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

const char* BestName() { return Aes128Best().name; }

void Register() {
  struct Row {
    const char* name;
    Engine engine;
    CryptDirection direction;
  };
  const Row rows[] = {
      {"FrameCrypt/encipher", Engine::kBest, CryptDirection::kEncipher},
      {"FrameCrypt/decipher", Engine::kBest, CryptDirection::kDecipher},
      {"FrameCryptPortable/encipher", Engine::kPortable, CryptDirection::kEncipher},
      {"FrameCryptPortable/decipher", Engine::kPortable, CryptDirection::kDecipher},
      {"OpenSslRekeyedPerBlock/encipher", Engine::kOpenSsl, CryptDirection::kEncipher},
      {"OpenSslRekeyedPerBlock/decipher", Engine::kOpenSsl, CryptDirection::kDecipher},
  };
  for (const Row& row : rows) {
    benchmark::RegisterBenchmark(row.name, BM_FrameCrypt, row.engine, row.direction)
        ->Arg(4)
        ->Arg(260);
  }
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("aes128_path", vt::BestName());
  vt::Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
