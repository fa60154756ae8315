// Where the server's announcement is made, from the addresses it listens on:
// an announcement promises that clients can connect, so a server on
// loopback alone is not announced at all, one on every address of a family
// is announced on every interface for that family, and one on a given
// address only on that address's interface.
#pragma once

#include <avahi-common/address.h>

#include <compare>
#include <functional>
#include <vector>

#include "platform/ip_address.h"

namespace vt {

struct AnnounceScope {
  AvahiIfIndex interface = AVAHI_IF_UNSPEC;
  AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
  auto operator<=>(const AnnounceScope&) const = default;
};

// The index of the interface that holds `address`, or -1 when none does.
using InterfaceOf = std::function<int(const IpAddress& address)>;
// The machine's interfaces as they are now (getifaddrs).
int MachineInterfaceOf(const IpAddress& address);

// Sorted, each scope once; empty when nothing can be reached from elsewhere.
std::vector<AnnounceScope> AnnounceScopes(const std::vector<IpAddress>& listening,
                                          const InterfaceOf& interface_of = MachineInterfaceOf);

}  // namespace vt
