// A source, as the login guard and the connection limits count it: the
// address block a refusal or a connection is charged to. An IPv4 block (the
// address with its low bits cleared) or an IPv6 one; kept as a small value
// of its own, so that the tables keyed by it need not know the families.
// 24 bytes, no heap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ip_address.h"

namespace vt {

// The mask that keeps the first `prefix` bits (0..32) of an IPv4 address.
constexpr uint32_t PrefixMask(uint32_t prefix) {
  return prefix == 0 ? 0u : prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
}

// An IPv6 address is counted by its /64 unless told otherwise: one host (or
// one home network) holds a whole /64 and picks addresses from it at will.
inline constexpr uint32_t kIpv6SourcePrefix = 64;

struct GuardSource {
  enum class Family : uint8_t { kIpv4, kIpv6 };
  Family family = Family::kIpv4;
  uint8_t prefix = 32;  // leading bits kept
  uint64_t bits = 0;    // kIpv4: the masked address in the low 32 bits; kIpv6: its first 64 bits
  uint64_t low = 0;     // kIpv6: its last 64 bits, masked

  static GuardSource Ipv4Block(uint32_t address, uint32_t prefix);
  // The block of `address`: an IPv4 address (an IPv4-mapped one too) by its
  // first `ipv4_prefix` bits, an IPv6 address by its first `ipv6_prefix`.
  // An address of no family is the IPv4 block 0.0.0.0/32, which no peer has.
  static GuardSource Of(const IpAddress& address, uint32_t ipv4_prefix, uint32_t ipv6_prefix);
  bool operator==(const GuardSource&) const = default;
};

struct GuardSourceHash {
  size_t operator()(const GuardSource& source) const;
};

// "A.B.C.D", "2001:db8::1", or "A.B.C.D/N", "2001:db8::/64" for a wider block.
std::string GuardSourceText(const GuardSource& source);

// The source a peer's connections are counted under: an IPv4 address
// alone, an IPv6 address by its /64; nothing for an address of no family.
std::optional<GuardSource> PeerSource(const IpAddress& address);

}  // namespace vt
