// Where the session server listens: the ListenAddress setting, IPv4
// addresses and IPv6 addresses in brackets ("127.0.0.1 [::1]"), separated by
// commas or blanks. 0.0.0.0 is every IPv4 address and [::] every IPv6
// address. Only numeric addresses: the operator says exactly which
// interface, and no name is looked up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ip_address.h"
#include "platform/settings_store.h"

namespace vt {

struct ListenAddressList {
  std::vector<IpAddress> addresses;     // in the order given, each once
  std::vector<std::string> unreadable;  // entries that are not addresses, as written
};

// A bare IPv6 address ("::1") is read too: without a port it is not ambiguous.
ListenAddressList ParseListenAddresses(std::string_view text);

// The addresses of the ListenAddress setting, or `defaults` when it is
// absent or empty (and every IPv4 address when they are empty too).
// Unreadable entries are the settings check's to report.
std::vector<IpAddress> ReadListenAddresses(const SettingsStore& store,
                                           std::span<const IpAddress> defaults);

// "127.0.0.1", "[::1]": as the setting writes it.
std::string ListenAddressText(const IpAddress& address);

// What is listened on, for the start line: "every IPv4 address",
// "127.0.0.1 only", "127.0.0.1 and [::1] only", "every IPv4 address and
// every IPv6 address".
std::string ListeningText(std::span<const IpAddress> addresses);

// Where two listeners would take one port: the first of `a`'s addresses
// that overlaps one of `b`'s (equal, or either one every address of its family:
// 0.0.0.0 overlaps every IPv4 address, [::] every IPv6 one, never each
// other). None when the ports differ or either is 0 (a port the kernel picks).
std::optional<IpAddress> PortClashAddress(uint32_t port_a, std::span<const IpAddress> a,
                                          uint32_t port_b, std::span<const IpAddress> b);

// Empty when the TLS port is off or clear of the clear port; otherwise why
// the TLS port cannot open: "TlsPort 4954 is the clear port (Port) at
// 127.0.0.1". Both ports listen at `addresses`.
std::string TlsPortClash(uint32_t port, uint32_t tls_port, std::span<const IpAddress> addresses);

// Why the value cannot be used as written, one text per problem: each entry
// that is not an address, and that nothing is listened on when no entry is.
std::vector<std::string> ListenAddressProblems(std::string_view name, std::string_view value);

}  // namespace vt
