// IPv4 and IPv6 networks as an operator writes them in AllowFrom and
// GuardExempt: "192.168.1.7", "10.0.0.0/8", "::1", "2001:db8::/32", and lists
// of them separated by commas or blanks. An IPv4-mapped IPv6 network
// (::ffff:10.0.0.0/104) is the IPv4 network it stands for, and an IPv4-mapped
// peer address matches IPv4 networks, so each address has one way to match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ip_address.h"

namespace vt {

struct IpNetwork {
  IpAddress base;        // IPv4 or IPv6, with the bits below the prefix clear
  uint32_t prefix = 32;  // up to 32 for IPv4, 128 for IPv6

  bool Contains(const IpAddress& address) const;
  bool operator==(const IpNetwork&) const = default;
};

// "ADDRESS/N" or "ADDRESS" (a single address). Bits set below the prefix are
// refused rather than silently cleared: "10.1.2.3/8" is more often a typo
// than a wish for all of 10/8.
std::optional<IpNetwork> ParseIpNetwork(std::string_view text);
// "ADDRESS/N", or the bare address for a single one.
std::string IpNetworkText(const IpNetwork& network);

struct IpNetworkList {
  std::vector<IpNetwork> networks;
  std::vector<std::string> unreadable;  // entries that are not networks, as written

  bool Contains(const IpAddress& address) const;
};

// Entries separated by commas and/or blanks; empty entries are skipped.
IpNetworkList ParseIpNetworkList(std::string_view text);

// The first `prefix` bits of `address` kept, the rest cleared (IPv4 or IPv6).
IpAddress MaskAddress(const IpAddress& address, uint32_t prefix);

}  // namespace vt
