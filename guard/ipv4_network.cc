/*
 * Reads, prints and matches IPv4 networks held as plain 32-bit numbers in host order, so that
 * masks and shifts work on them directly. ParseIpv4Network builds on ParseIpv4 and accepts only a
 * base that is already masked, which Contains depends on when it compares for equality. The list
 * parser sorts entries into networks and unreadable text and never fails as a whole.
 */
#include "guard/ipv4_network.h"

#include <arpa/inet.h>

#include "platform/number_text.h"

namespace vt {

std::optional<uint32_t> ParseIpv4(std::string_view text) {
  // inet_pton takes exactly the dotted-quad form (no octal, no short forms).
  if (text.empty() || text.size() > 15) return std::nullopt;
  char buffer[16] = {};
  text.copy(buffer, text.size());
  in_addr address{};
  if (inet_pton(AF_INET, buffer, &address) != 1) return std::nullopt;
  // inet_pton writes network byte order; PrefixMask and the shifts in Ipv4Text expect host order.
  return ntohl(address.s_addr);
}

std::string Ipv4Text(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<Ipv4Network> ParseIpv4Network(std::string_view text) {
  const size_t slash = text.find('/');
  std::optional<uint32_t> address = ParseIpv4(text.substr(0, slash));
  if (!address) return std::nullopt;
  uint32_t prefix = 32;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    // Decimal only: "/0x8" is no way to write a prefix.
    if (digits.empty() || digits.size() > 2 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    std::optional<uint32_t> parsed = ParseUint32(digits);
    if (!parsed || *parsed > 32) return std::nullopt;
    prefix = *parsed;
  }
  if ((*address & ~PrefixMask(prefix)) != 0) return std::nullopt;
  return Ipv4Network{*address, prefix};
}

std::string Ipv4NetworkText(const Ipv4Network& network) {
  std::string text = Ipv4Text(network.base);
  if (network.prefix != 32) text += "/" + std::to_string(network.prefix);
  return text;
}

bool Ipv4NetworkList::Contains(uint32_t address) const {
  for (const Ipv4Network& network : networks) {
    if (network.Contains(address)) return true;
  }
  return false;
}

Ipv4NetworkList ParseIpv4NetworkList(std::string_view text) {
  Ipv4NetworkList list;
  constexpr std::string_view kSeparators = ", \t";
  size_t at = 0;
  while (at < text.size()) {
    size_t begin = text.find_first_not_of(kSeparators, at);
    if (begin == std::string_view::npos) break;
    size_t end = text.find_first_of(kSeparators, begin);
    std::string_view entry = text.substr(begin, end - begin);
    if (auto network = ParseIpv4Network(entry)) {
      list.networks.push_back(*network);
    } else {
      // One bad entry does not stop the rest of the list from being read.
      list.unreadable.emplace_back(entry);
    }
    // At the last entry this is npos, which is past any size and ends the loop.
    at = end;
  }
  return list;
}

}  // namespace vt
