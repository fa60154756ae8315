#include "guard/guard_source.h"

#include <algorithm>
#include <functional>

#include "guard/ip_network.h"

namespace vt {
namespace {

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

GuardSource GuardSource::Ipv4Block(uint32_t address, uint32_t prefix) {
  const uint32_t bits = std::min<uint32_t>(prefix, 32);
  return {.family = Family::kIpv4,
          .prefix = static_cast<uint8_t>(bits),
          .bits = address & PrefixMask(bits)};
}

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

size_t GuardSourceHash::operator()(const GuardSource& source) const {
  // Mixed so that neighbouring blocks do not share buckets in runs.
  uint64_t x = source.bits ^ (source.low * 0x9E3779B97F4A7C15ull) ^
               (uint64_t{source.prefix} << 56) ^
               (uint64_t{static_cast<uint8_t>(source.family)} << 48);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  return static_cast<size_t>(x);
}

std::string GuardSourceText(const GuardSource& source) {
  if (source.family == GuardSource::Family::kIpv4) {
    return IpNetworkText(
        {.base = IpAddress::FromIpv4(static_cast<uint32_t>(source.bits)), .prefix = source.prefix});
  }
  std::array<uint8_t, 16> bytes{};
  Store64(source.bits, bytes.data());
  Store64(source.low, bytes.data() + 8);
  return IpNetworkText({.base = IpAddress::FromIpv6(bytes), .prefix = source.prefix});
}

std::optional<GuardSource> PeerSource(const IpAddress& address) {
  if (address.family() == IpAddress::Family::kNone) return std::nullopt;
  return GuardSource::Of(address, 32, kIpv6SourcePrefix);
}

}  // namespace vt
