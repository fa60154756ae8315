// A source, as the login guard and the connection limits count it: the
// address block a refusal or a connection is charged to. Today an IPv4
// block (the address with its low bits cleared); kept as a small value of
// its own, so that another kind of block (an IPv6 /64) can be added as a
// family without changing the tables keyed by it. 16 bytes, no heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ip_address.h"

namespace vt {

struct GuardSource {
  enum class Family : uint8_t { kIpv4 };
  Family family = Family::kIpv4;
  uint8_t prefix = 32;  // leading bits kept
  uint64_t bits = 0;    // kIpv4: the masked address in the low 32 bits

  static GuardSource Ipv4Block(uint32_t address, uint32_t prefix);
  bool operator==(const GuardSource&) const = default;
};

struct GuardSourceHash {
  size_t operator()(const GuardSource& source) const;
};

// "A.B.C.D", or "A.B.C.D/N" for a wider block.
std::string GuardSourceText(const GuardSource& source);

// The single address a peer connects from (a /32), or nothing when the
// address is not one the guard can count (yet: IPv6 would be its /64).
std::optional<GuardSource> PeerSource(const IpAddress& address);

}  // namespace vt
