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
  return Ipv4NetworkText({static_cast<uint32_t>(source.bits), source.prefix});
}

std::optional<GuardSource> PeerSource(const IpAddress& address) {
  const std::optional<uint32_t> ipv4 = address.Ipv4();
  if (!ipv4) return std::nullopt;
  return GuardSource::Ipv4Block(*ipv4, 32);
}

}  // namespace vt
