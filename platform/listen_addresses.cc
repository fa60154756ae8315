/*
 * Turns the ListenAddress text into a list of distinct addresses, words such lists for people, and
 * finds where two listeners would collide. ParseListenAddresses does the splitting for both
 * ReadListenAddresses, which keeps only the readable entries, and ListenAddressProblems, which
 * reports the others, so the two agree on what counts as an address. PortClashAddress holds the
 * collision rule and TlsPortClash puts its answer into words.
 */
#include "platform/listen_addresses.h"

#include <algorithm>

#include "platform/log_escape.h"
#include "platform/settings_catalogue.h"

namespace vt {
namespace {

bool Unspecified(const IpAddress& address) {
  const auto& bytes = address.bytes();
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; });
}

bool Overlap(const IpAddress& a, const IpAddress& b) {
  return a.family() == b.family() && (a == b || Unspecified(a) || Unspecified(b));
}

}  // namespace

std::optional<IpAddress> PortClashAddress(uint32_t port_a, std::span<const IpAddress> a,
                                          uint32_t port_b, std::span<const IpAddress> b) {
  // Port 0 never clashes, even with itself: the kernel picks a free port for each listener.
  if (port_a != port_b || port_a == 0) return std::nullopt;
  for (const IpAddress& address : a) {
    for (const IpAddress& other : b) {
      if (Overlap(address, other)) return address;
    }
  }
  return std::nullopt;
}

std::string TlsPortClash(uint32_t port, uint32_t tls_port, std::span<const IpAddress> addresses) {
  // Both ports use the same list, so equal nonzero ports clash at its first address, and an empty
  // list gives no clash.
  const std::optional<IpAddress> at = PortClashAddress(port, addresses, tls_port, addresses);
  if (!at) return {};
  return std::string(setting::kTlsPort.name) + " " + std::to_string(tls_port) +
         " is the clear port (" + std::string(setting::kPort.name) + ") at " +
         ListenAddressText(*at);
}

ListenAddressList ParseListenAddresses(std::string_view text) {
  ListenAddressList list;
  constexpr std::string_view kSeparators = ", \t";
  size_t at = 0;
  while (at < text.size()) {
    const size_t begin = text.find_first_not_of(kSeparators, at);
    if (begin == std::string_view::npos) break;
    const size_t end = text.find_first_of(kSeparators, begin);
    // For the last entry end is npos; substr then stops at the end of the text, and at = npos ends
    // the loop.
    const std::string_view entry = text.substr(begin, end - begin);
    at = end;
    std::optional<IpAddress> address;
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
      address = IpAddress::Parse(entry.substr(1, entry.size() - 2));
      if (address && address->family() != IpAddress::Family::kIpv6) address.reset();
    } else {
      address = IpAddress::Parse(entry);
    }
    if (!address) {
      // Kept unescaped; whoever prints an entry has to escape it, as ListenAddressProblems does.
      list.unreadable.emplace_back(entry);
    } else if (std::find(list.addresses.begin(), list.addresses.end(), *address) ==
               list.addresses.end()) {
      list.addresses.push_back(*address);
    }
  }
  return list;
}

std::vector<IpAddress> ReadListenAddresses(const SettingsStore& store,
                                           std::span<const IpAddress> defaults) {
  const std::optional<std::string> text = store.ReadText(setting::kListenAddress.name);
  // A text that is present but has no readable entry gives an empty list, not the defaults: a
  // mistyped address must not widen where the server listens.
  if (text && !text->empty()) return ParseListenAddresses(*text).addresses;
  // FromIpv4(0) is 0.0.0.0.
  if (defaults.empty()) return {IpAddress::FromIpv4(0)};
  return {defaults.begin(), defaults.end()};
}

std::string ListenAddressText(const IpAddress& address) {
  if (address.family() == IpAddress::Family::kIpv6) return "[" + address.Text() + "]";
  return address.Text();
}

std::string ListeningText(std::span<const IpAddress> addresses) {
  std::string text;
  bool only = false;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const IpAddress& address = addresses[i];
    // The last address is joined with " and ", earlier ones with commas: "A, B and C".
    if (i > 0) text += i + 1 == addresses.size() ? " and " : ", ";
    if (Unspecified(address)) {
      text += address.family() == IpAddress::Family::kIpv4 ? "every IPv4 address"
                                                           : "every IPv6 address";
    } else {
      text += ListenAddressText(address);
      only = true;
    }
  }
  if (text.empty()) return "no address";
  return only ? text + " only" : text;
}

std::vector<std::string> ListenAddressProblems(std::string_view name, std::string_view value) {
  std::vector<std::string> problems;
  const ListenAddressList list = ParseListenAddresses(value);
  for (const std::string& entry : list.unreadable) {
    problems.push_back(std::string(name) + ": '" + EscapeForLog(entry) +
                       "' is not an address (IPv4, or IPv6 in brackets); skipped");
  }
  // Also catches a value of separators alone, such as ",", which has no unreadable entry to
  // report. An empty value is no problem, as the defaults then apply.
  if (!value.empty() && list.addresses.empty()) {
    problems.push_back(std::string(name) + " has no readable address; the server listens nowhere");
  }
  return problems;
}

}  // namespace vt
