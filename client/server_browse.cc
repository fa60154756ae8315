/*
 * Asks avahi-daemon for both service types and gathers the answers by running Avahi's poll loop on
 * the calling thread until nothing is outstanding or the time is up. A new service reported to
 * OnBrowsed starts a resolver, and OnResolved merges its answer into Browse::found, which
 * BrowseServers finally moves out as a list. The callbacks share one Browse on BrowseServers'
 * stack, so the client must be freed before that function returns. An error empties the result,
 * while running out of time keeps what was found.
 */
#include "client/server_browse.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <net/if.h>

#include <algorithm>
#include <map>
#include <utility>

#include "platform/log_escape.h"
#include "protocol/service_announcement.h"

namespace vt {
namespace {

// A counter goes up when Avahi hands back an object and down when that object has reported. A
// missed decrement would stretch the wait to the deadline; an extra one could end it early.
struct Browse {
  std::string_view instance;
  AvahiSimplePoll* poll = nullptr;
  AvahiClient* client = nullptr;
  int browsing = 0;   // browsers that have not yet said "all for now"
  int resolving = 0;  // resolvers not yet answered
  std::string error;
  // By service name and port kind: one entry per server and port, however
  // many interfaces and protocols it is seen on.
  std::map<std::pair<std::string, bool>, BrowsedServer> found;

  // Also true while no browser exists yet, so the browsers are created before this is first asked.
  // A browser reports its services ahead of "all for now", so their resolvers are already counted
  // when browsing reaches 0.
  bool Done() const { return !error.empty() || (browsing == 0 && resolving == 0); }
};

// fe80::1 seen on eth0 becomes "fe80::1%eth0". If the interface index no longer has a name, the
// address is returned bare.
std::string AddressText(const AvahiAddress& address, AvahiIfIndex interface) {
  char text[AVAHI_ADDRESS_STR_MAX] = {};
  avahi_address_snprint(text, sizeof text, &address);
  std::string result = text;
  // A link-local IPv6 address means nothing without its interface.
  char name[IF_NAMESIZE] = {};
  if (address.proto == AVAHI_PROTO_INET6 && result.starts_with("fe80:") &&
      if_indextoname(static_cast<unsigned>(interface), name) != nullptr) {
    result += std::string("%") + name;
  }
  return result;
}

// Reversing changes the list itself, so it is done on a copy, which is freed at the end; the list
// passed in stays Avahi's.
void ReadTxt(AvahiStringList* txt, BrowsedServer& server) {
  server.txt.clear();
  // Avahi's list runs from the last entry received to the first.
  AvahiStringList* ordered = avahi_string_list_reverse(avahi_string_list_copy(txt));
  for (AvahiStringList* entry = ordered; entry != nullptr;
       entry = avahi_string_list_get_next(entry)) {
    char* key = nullptr;
    char* value = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(entry, &key, &value, &size) != 0) continue;
    // A null value means the entry had no "=": "a" is kept as "a", while "a=" has an empty value
    // and is kept as "a=". The explicit size keeps zero bytes inside a value.
    const std::string text_value = value != nullptr ? std::string(value, size) : std::string();
    server.txt.push_back(std::string(key) + (value != nullptr ? "=" + text_value : std::string()));
    const std::string_view name = key;
    if (name == kTxtVersion) server.version = text_value;
    if (name == kTxtHost) server.host_name = text_value;
    if (name == kTxtInstance) server.instance = text_value;
    // Key and value were allocated by Avahi for this entry, so they go back through its own
    // allocator.
    avahi_free(key);
    avahi_free(value);
  }
  avahi_string_list_free(ordered);
}

void OnResolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                AvahiResolverEvent event, const char* name, const char* type, const char*,
                const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                AvahiLookupResultFlags, void* data) {
  Browse& browse = *static_cast<Browse*>(data);
  // Counted before the event is looked at, because a failed resolution must also stop being waited
  // for.
  --browse.resolving;
  if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
    BrowsedServer seen;
    seen.name = name;
    seen.host = host;
    seen.port = port;
    seen.tls = std::string_view(type) == kTlsServiceType;
    ReadTxt(txt, seen);
    if (browse.instance.empty() || seen.instance == browse.instance) {
      BrowsedServer& server = browse.found[{seen.name, seen.tls}];
      // The same service can be resolved once per interface and protocol. The newest answer
      // replaces the other fields, but seen has no addresses yet, so those gathered so far are set
      // aside and put back. A server resolved over IPv4 and then IPv6 ends as one entry with two
      // addresses.
      std::vector<std::string> addresses = std::move(server.addresses);
      server = std::move(seen);
      server.addresses = std::move(addresses);
      const std::string text = AddressText(*address, interface);
      if (std::find(server.addresses.begin(), server.addresses.end(), text) ==
          server.addresses.end()) {
        server.addresses.push_back(text);
      }
    }
  }
  // Freed after its first answer, so each resolver lowers the counter once and later changes to
  // the service are not followed.
  avahi_service_resolver_free(resolver);
}

// Removals fall to the default case: a server that disappears during the browse stays in the list.
void OnBrowsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
               AvahiLookupResultFlags, void* data) {
  Browse& browse = *static_cast<Browse*>(data);
  switch (event) {
    case AVAHI_BROWSER_NEW:
      // Resolved over the protocol it was seen on: its addresses are those
      // the server announced there.
      if (avahi_service_resolver_new(browse.client, interface, protocol, name, type, domain,
                                     protocol, static_cast<AvahiLookupFlags>(0), &OnResolved,
                                     &browse) != nullptr) {
        // A resolver that could not be created will never answer, so it is not counted.
        ++browse.resolving;
      }
      return;
    case AVAHI_BROWSER_ALL_FOR_NOW:
      --browse.browsing;
      return;
    case AVAHI_BROWSER_FAILURE:
      browse.error = avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser)));
      return;
    default:
      return;
  }
}

// Avahi can call this from inside avahi_client_new, before browse.client is set, so it works with
// the client it is handed.
void OnClient(AvahiClient* client, AvahiClientState state, void* data) {
  Browse& browse = *static_cast<Browse*>(data);
  if (state == AVAHI_CLIENT_FAILURE) browse.error = avahi_strerror(avahi_client_errno(client));
}

std::string NoDaemonText(int error) {
  if (error == AVAHI_ERR_NO_DAEMON) return "avahi-daemon is not running";
  return std::string("cannot reach avahi-daemon: ") + avahi_strerror(error);
}

}  // namespace

std::vector<BrowsedServer> BrowseServers(std::string_view instance, std::chrono::milliseconds wait,
                                         std::string* error) {
  using Clock = std::chrono::steady_clock;
  // A steady clock, so setting the system time neither shortens nor stretches the wait.
  const Clock::time_point deadline = Clock::now() + wait;
  Browse browse;
  browse.instance = instance;
  browse.poll = avahi_simple_poll_new();
  int failure = 0;
  browse.client = browse.poll == nullptr ? nullptr
                                         : avahi_client_new(avahi_simple_poll_get(browse.poll),
                                                            static_cast<AvahiClientFlags>(0),
                                                            &OnClient, &browse, &failure);
  if (browse.client == nullptr) {
    browse.error = NoDaemonText(failure);
  } else {
    for (const char* type : {kClearServiceType, kTlsServiceType}) {
      if (avahi_service_browser_new(browse.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type,
                                    nullptr, static_cast<AvahiLookupFlags>(0), &OnBrowsed,
                                    &browse) != nullptr) {
        ++browse.browsing;
      } else {
        browse.error = avahi_strerror(avahi_client_errno(browse.client));
      }
    }
    while (!browse.Done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Less than a whole millisecond counts as none. A negative time must not reach the poll,
      // which would take it as no limit. Leaving here sets no error.
      if (left.count() <= 0) break;
      if (avahi_simple_poll_iterate(browse.poll, static_cast<int>(left.count())) != 0) break;
    }
  }
  // Frees the browsers and any resolver still out.
  if (browse.client != nullptr) avahi_client_free(browse.client);
  // The client has its watches registered in this poll, so the client is freed first.
  if (browse.poll != nullptr) avahi_simple_poll_free(browse.poll);
  // Assigned on success as well, which clears a text left from an earlier call.
  if (error != nullptr) *error = browse.error;
  if (!browse.error.empty()) return {};
  std::vector<BrowsedServer> servers;
  // The map's key gives the order: by name, then false before true, so the clear port comes before
  // the TLS port.
  for (auto& [key, server] : browse.found) {
    // IPv4 first: what most clients try first is what most can reach.
    std::stable_partition(
        server.addresses.begin(), server.addresses.end(),
        [](const std::string& text) { return text.find(':') == std::string::npos; });
    servers.push_back(std::move(server));
  }
  return servers;
}

std::string NothingAnnouncedText(std::string_view instance) {
  if (instance.empty()) return "no server announces itself";
  return "no server announces instance \"" + EscapeForLog(instance) + "\"";
}

}  // namespace vt
