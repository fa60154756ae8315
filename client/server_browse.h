// Servers found on the local network instead of typed: what announces
// itself through DNS-SD (avahi-daemon) as a clear port (_vtip._tcp) or a TLS
// port (_vtips._tcp), resolved to its addresses, port and TXT record.
//
// What the TXT record says comes from the network as it is: shown, it is
// escaped by whoever shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

struct BrowsedServer {
  std::string name;  // the service name it is announced under
  std::string host;  // its machine's name on the local network ("host.local")
  // Numeric, each once, IPv4 ones first; an IPv6 link-local address carries
  // its interface ("fe80::1%eth0").
  std::vector<std::string> addresses;
  uint16_t port = 0;
  bool tls = false;              // the TLS port (_vtips._tcp)
  std::string instance;          // from the TXT record: empty for a default instance
  std::string version;           // from the TXT record
  std::string host_name;         // from the TXT record: the machine's own host name
  std::vector<std::string> txt;  // the whole TXT record, "key=value" each, in order

  bool operator==(const BrowsedServer&) const = default;
};

// Browses until every server seen so far is resolved and the daemon has
// given what it knows (about a second), and never longer than `wait`.
// `instance` empty: every server; else those announcing that instance name.
// Sorted by name, the clear port before the TLS port of one server. Empty
// with *error set when avahi-daemon cannot be asked.
std::vector<BrowsedServer> BrowseServers(std::string_view instance, std::chrono::milliseconds wait,
                                         std::string* error = nullptr);

// Why BrowseServers found nothing: "no server announces instance \"NAME\""
// (the name escaped), or "no server announces itself" for an empty one.
std::string NothingAnnouncedText(std::string_view instance);

}  // namespace vt
