#include "guard/guard_source.h"

#include <functional>

#include "guard/ipv4_network.h"

namespace vt {

GuardSource GuardSource::Ipv4Block(uint32_t address, uint32_t prefix) {
  const uint32_t bits = prefix > 32 ? 32 : prefix;
  return {.family = Family::kIpv4,
          .prefix = static_cast<uint8_t>(bits),
          .bits = address & PrefixMask(bits)};
}

GuardSource GuardSource::Certificate(uint64_t digest_head) {
  return {.family = Family::kCertificate, .prefix = 64, .bits = digest_head};
}

size_t GuardSourceHash::operator()(const GuardSource& source) const {
  // Mixed so that neighbouring blocks do not share buckets in runs.
  uint64_t x = source.bits ^ (uint64_t{source.prefix} << 56) ^
               (uint64_t{static_cast<uint8_t>(source.family)} << 48);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  return static_cast<size_t>(x);
}

std::string GuardSourceText(const GuardSource& source) {
  if (source.certificate()) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "certificate ";
    for (int shift = 60; shift >= 0; shift -= 4) text += kHex[(source.bits >> shift) & 15];
    return text;
  }
  return Ipv4NetworkText({static_cast<uint32_t>(source.bits), source.prefix});
}

std::optional<GuardSource> PeerSource(const IpAddress& address) {
  const std::optional<uint32_t> ipv4 = address.Ipv4();
  if (!ipv4) return std::nullopt;
  return GuardSource::Ipv4Block(*ipv4, 32);
}

std::optional<GuardSource> CertificateSource(std::string_view sha256_hex) {
  if (sha256_hex.size() != 64) return std::nullopt;
  uint64_t head = 0;
  for (size_t i = 0; i < sha256_hex.size(); ++i) {
    const char c = sha256_hex[i];
    uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (i < 16) head = head << 4 | digit;
  }
  return GuardSource::Certificate(head);
}

}  // namespace vt
