/*
 * Turns the addresses a server listens on into the interface and protocol pairs its announcement
 * covers. AnnounceScopes passes over loopback addresses, gives a wildcard address its whole
 * family, and asks the lookup, by default a fresh walk of getifaddrs, which interface holds each
 * other address. The raw list is then reduced: a family-wide scope absorbs the single interfaces
 * of its family, and sorting brings equal scopes together so that repeats can be removed.
 */
#include "host/announce_scope.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <optional>

namespace vt {
namespace {

bool IsLoopback(const IpAddress& address) {
  // Only the top octet is compared, so the whole loopback block counts and not one host alone:
  // 0x7F000101 >> 24 is 127.
  if (const std::optional<uint32_t> v4 = address.Ipv4()) return (*v4 >> 24) == 127;
  return address == IpAddress::Parse("::1");
}

bool IsWildcard(const IpAddress& address) {
  return address == IpAddress::FromIpv4(0) || address == IpAddress::Parse("::");
}

}  // namespace

int MachineInterfaceOf(const IpAddress& address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int index = -1;
  for (const ifaddrs* entry = list; entry != nullptr && index < 0; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const socklen_t size =
        entry->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (IpAddress::FromSockaddr(entry->ifa_addr, size) == address) {
      index = static_cast<int>(if_nametoindex(entry->ifa_name));
      // if_nametoindex returns 0 when it finds no such interface; as -1 the loop keeps looking,
      // and the caller never takes 0 for an index.
      if (index == 0) index = -1;
    }
  }
  freeifaddrs(list);
  return index;
}

std::vector<AnnounceScope> AnnounceScopes(const std::vector<IpAddress>& listening,
                                          const InterfaceOf& interface_of) {
  std::vector<AnnounceScope> scopes;
  for (const IpAddress& address : listening) {
    if (IsLoopback(address)) continue;
    const AvahiProtocol protocol =
        address.family() == IpAddress::Family::kIpv6 ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
    if (IsWildcard(address)) {
      scopes.push_back({AVAHI_IF_UNSPEC, protocol});
    } else if (const int index = interface_of(address); index >= 0) {
      // An address that no interface holds is left out: AVAHI_IF_UNSPEC is -1 too, so pushing that
      // result would announce on every interface.
      scopes.push_back({index, protocol});
    }
  }
  // Every interface of a family takes in each single one of that family.
  std::vector<AvahiProtocol> everywhere;
  for (const AnnounceScope& scope : scopes) {
    if (scope.interface == AVAHI_IF_UNSPEC) everywhere.push_back(scope.protocol);
  }
  // With {any, INET}, {2, INET} and {2, INET6}, the second goes and the third stays, since only
  // IPv4 is covered everywhere.
  std::erase_if(scopes, [&](const AnnounceScope& scope) {
    return scope.interface != AVAHI_IF_UNSPEC &&
           std::find(everywhere.begin(), everywhere.end(), scope.protocol) != everywhere.end();
  });
  std::sort(scopes.begin(), scopes.end());
  scopes.erase(std::unique(scopes.begin(), scopes.end()), scopes.end());
  return scopes;
}

}  // namespace vt
