// IPv4 addresses and networks as an operator writes them in the settings
// file: "192.168.1.7", "10.0.0.0/8", and lists of them separated by commas or
// blanks. Addresses are 32-bit numbers in host order (10.0.0.1 is 0x0A000001).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// The mask that keeps the first `prefix` bits (0..32) of an address.
constexpr uint32_t PrefixMask(uint32_t prefix) {
  return prefix == 0 ? 0u : prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
}

struct Ipv4Network {
  uint32_t base = 0;  // already masked
  uint32_t prefix = 32;

  bool Contains(uint32_t address) const { return (address & PrefixMask(prefix)) == base; }
  bool operator==(const Ipv4Network&) const = default;
};

// Dotted decimal, exactly four parts of 0..255, no blanks.
std::optional<uint32_t> ParseIpv4(std::string_view text);
std::string Ipv4Text(uint32_t address);

// "A.B.C.D/N" or "A.B.C.D" (a single address, /32). Bits set below the
// prefix are refused rather than silently cleared: "10.1.2.3/8" is more often
// a typo than a wish for all of 10/8.
std::optional<Ipv4Network> ParseIpv4Network(std::string_view text);
// "A.B.C.D/N", or the bare address for /32.
std::string Ipv4NetworkText(const Ipv4Network& network);

struct Ipv4NetworkList {
  std::vector<Ipv4Network> networks;
  std::vector<std::string> unreadable;  // entries that are not networks, as written

  bool Contains(uint32_t address) const;
};

// Entries separated by commas and/or blanks; empty entries are skipped.
Ipv4NetworkList ParseIpv4NetworkList(std::string_view text);

}  // namespace vt
