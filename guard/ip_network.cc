/*
 * Reads, prints and matches networks of both address families. Parsing brings each network to one
 * form: no bits set below the prefix, and IPv4-mapped networks turned into plain IPv4. Matching
 * relies on that form, since it unmaps the peer, masks it and compares the result with the base
 * for equality. A list keeps the entries it could not read beside the good ones, so that a caller
 * can report them.
 */
#include "guard/ip_network.h"

#include <algorithm>

#include "guard/guard_source.h"
#include "platform/number_text.h"

namespace vt {
namespace {

constexpr uint32_t kMappedPrefixBits = 96;  // ::ffff:0:0/96

uint32_t MaxPrefix(const IpAddress& address) {
  return address.family() == IpAddress::Family::kIpv4 ? 32 : 128;
}

}  // namespace

// Whole bytes inside the prefix stay, later ones are cleared, and at most one is split. With
// prefix 60, byte 7 starts at bit 56 and keeps 4 bits: 0xFF00 >> 4 is 0x0FF0, whose low byte 0xF0
// is the mask.
IpAddress MaskAddress(const IpAddress& address, uint32_t prefix) {
  if (address.family() == IpAddress::Family::kIpv4) {
    return IpAddress::FromIpv4(*address.Ipv4() & PrefixMask(std::min<uint32_t>(prefix, 32)));
  }
  if (address.family() != IpAddress::Family::kIpv6) return address;
  std::array<uint8_t, 16> bytes = address.bytes();
  for (uint32_t i = 0; i < bytes.size(); ++i) {
    const uint32_t first_bit = i * 8;
    if (prefix >= first_bit + 8) continue;
    const uint32_t kept = prefix > first_bit ? prefix - first_bit : 0;
    bytes[i] = static_cast<uint8_t>(bytes[i] & (0xFF00u >> kept));
  }
  return IpAddress::FromIpv6(bytes);
}

// The families must agree as well, so an IPv4 peer never matches an IPv6 network, not even ::/0.
bool IpNetwork::Contains(const IpAddress& address) const {
  const IpAddress peer = address.Unmapped();
  return peer.family() == base.family() && MaskAddress(peer, prefix) == base;
}

std::optional<IpNetwork> ParseIpNetwork(std::string_view text) {
  // Without a slash the position is npos, and substr then takes the whole text as the address.
  const size_t slash = text.find('/');
  const std::optional<IpAddress> parsed = IpAddress::Parse(text.substr(0, slash));
  if (!parsed) return std::nullopt;
  IpNetwork network{.base = *parsed, .prefix = MaxPrefix(*parsed)};
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    // Decimal only: "/0x8" is no way to write a prefix.
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    const std::optional<uint32_t> prefix = ParseUint32(digits);
    if (!prefix || *prefix > network.prefix) return std::nullopt;
    network.prefix = *prefix;
  }
  // This must run before the mapped form is rewritten, while base and prefix still count the same
  // 128 bits.
  if (MaskAddress(network.base, network.prefix) != network.base) return std::nullopt;
  // An IPv4-mapped network is the IPv4 network it names.
  if (network.base.family() == IpAddress::Family::kIpv6 && network.base.Ipv4() &&
      network.prefix >= kMappedPrefixBits) {
    network = {.base = network.base.Unmapped(), .prefix = network.prefix - kMappedPrefixBits};
  }
  return network;
}

std::string IpNetworkText(const IpNetwork& network) {
  std::string text = network.base.Text();
  if (network.prefix != MaxPrefix(network.base)) text += "/" + std::to_string(network.prefix);
  return text;
}

// An empty list contains no address; what that means for access is up to the caller.
bool IpNetworkList::Contains(const IpAddress& address) const {
  return std::any_of(networks.begin(), networks.end(),
                     [&](const IpNetwork& network) { return network.Contains(address); });
}

IpNetworkList ParseIpNetworkList(std::string_view text) {
  IpNetworkList list;
  constexpr std::string_view kSeparators = ", \t";
  size_t at = 0;
  while (at < text.size()) {
    size_t begin = text.find_first_not_of(kSeparators, at);
    if (begin == std::string_view::npos) break;
    size_t end = text.find_first_of(kSeparators, begin);
    std::string_view entry = text.substr(begin, end - begin);
    if (auto network = ParseIpNetwork(entry)) {
      list.networks.push_back(*network);
    } else {
      list.unreadable.emplace_back(entry);
    }
    at = end;
  }
  return list;
}

}  // namespace vt
