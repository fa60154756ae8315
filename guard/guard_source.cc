/*
 * Turns a peer's address or certificate fingerprint into the small value that refusals and
 * connections are counted under, and back into an address or text. AddressPeer and PeerSource drop
 * an address of no family, fold loopback addresses into one when asked, then let GuardSource::Of
 * mask the rest down to a block. IPv6 blocks travel as two big-endian 64-bit halves, which
 * Address() writes back in the same order, so text shown to an operator names the same block that
 * was counted.
 */
#include "guard/guard_source.h"

#include <algorithm>
#include <functional>

#include "guard/ip_network.h"

namespace vt {
namespace {

// The first byte ends up highest: 20 01 0d b8 followed by four zero bytes gives
// 0x20010DB800000000. The caller must supply eight readable bytes.
uint64_t Load64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
  return value;
}

void Store64(uint64_t value, uint8_t* bytes) {
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace

// The prefix is capped before it is narrowed to a byte, so 300 becomes 32 rather than wrapping to
// 44. For example 0xC0A80107 with prefix 24 gives bits 0xC0A80100.
GuardSource GuardSource::Ipv4Block(uint32_t address, uint32_t prefix) {
  const uint32_t bits = std::min<uint32_t>(prefix, 32);
  return {.family = Family::kIpv4,
          .prefix = static_cast<uint8_t>(bits),
          .bits = address & PrefixMask(bits)};
}

// The IPv4 test comes first, so that a mapped address lands in the same block as its plain form
// instead of in an IPv6 block.
GuardSource GuardSource::Of(const IpAddress& address, uint32_t ipv4_prefix, uint32_t ipv6_prefix) {
  if (const std::optional<uint32_t> ipv4 = address.Ipv4()) return Ipv4Block(*ipv4, ipv4_prefix);
  if (address.family() != IpAddress::Family::kIpv6) return Ipv4Block(0, 32);
  const uint32_t bits = std::min<uint32_t>(ipv6_prefix, 128);
  const IpAddress masked = MaskAddress(address, bits);
  return {.family = Family::kIpv6,
          .prefix = static_cast<uint8_t>(bits),
          .bits = Load64(masked.bytes().data()),
          .low = Load64(masked.bytes().data() + 8)};
}

GuardSource GuardSource::Certificate(uint64_t digest_head) {
  return {.family = Family::kCertificate, .prefix = 64, .bits = digest_head};
}

size_t GuardSourceHash::operator()(const GuardSource& source) const {
  // Mixed so that neighbouring blocks do not share buckets in runs.
  uint64_t x = source.bits ^ (source.low * 0x9E3779B97F4A7C15ull) ^
               (uint64_t{source.prefix} << 56) ^
               (uint64_t{static_cast<uint8_t>(source.family)} << 48);
  // Prefix and family sit in the top bits; the shifts bring them down to the low bits, where a
  // table may pick its buckets.
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  return static_cast<size_t>(x);
}

IpAddress GuardSource::Address() const {
  if (family == Family::kIpv4) return IpAddress::FromIpv4(static_cast<uint32_t>(bits));
  if (family != Family::kIpv6) return IpAddress();
  std::array<uint8_t, 16> bytes{};
  Store64(bits, bytes.data());
  Store64(low, bytes.data() + 8);
  return IpAddress::FromIpv6(bytes);
}

std::string GuardSourceText(const GuardSource& source) {
  if (source.certificate()) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "certificate ";
    // Sixteen steps from the top four bits down, so leading zeros are kept and the text has a
    // fixed length.
    for (int shift = 60; shift >= 0; shift -= 4) text += kHex[(source.bits >> shift) & 15];
    return text;
  }
  return IpNetworkText({.base = source.Address(), .prefix = source.prefix});
}

bool IsLoopback(const IpAddress& address) {
  if (const std::optional<uint32_t> ipv4 = address.Ipv4()) return (*ipv4 >> 24) == 127;
  static const IpAddress kIpv6Loopback = *IpAddress::Parse("::1");
  return address == kIpv6Loopback;
}

IpAddress SourceAddress(const IpAddress& address, bool loopback_one_source) {
  if (loopback_one_source && IsLoopback(address)) return IpAddress::FromIpv4(0x7F000001);
  return address;
}

std::optional<GuardSource> AddressPeer(const IpAddress& address, bool loopback_one_source) {
  if (address.family() == IpAddress::Family::kNone) return std::nullopt;
  return GuardSource::Of(SourceAddress(address, loopback_one_source), 32, 128);
}

std::optional<GuardSource> PeerSource(const IpAddress& address, bool loopback_one_source) {
  if (address.family() == IpAddress::Family::kNone) return std::nullopt;
  return GuardSource::Of(SourceAddress(address, loopback_one_source), 32, kIpv6SourcePrefix);
}

// Upper and lower case give the same source. All 64 characters are checked although only the first
// 16 enter the key, so a bad character at the very end still yields nothing.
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
