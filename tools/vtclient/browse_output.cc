/*
 * Browses for servers, prints one line for each and turns the result into an exit status: 0 when
 * some were found, 1 when none were, 2 when browsing failed. The whole list is gathered before
 * anything is printed. Server lines go to stdout and messages to stderr, so a reader of the JSON
 * lines gets nothing else mixed in.
 */
#include "tools/vtclient/browse_output.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/log_escape.h"

namespace vt::vtclient {

// What the network says is escaped before it reaches the terminal.
std::string ReadableBrowseLine(const BrowsedServer& server) {
  std::string addresses;
  for (const std::string& address : server.addresses) {
    // The separator goes before every address but the first, so two addresses read "a, b".
    addresses += (addresses.empty() ? "" : ", ") + EscapeForLog(address);
  }
  return "\"" + EscapeForLog(server.name) + "\" " + (server.tls ? "TLS" : "clear") + " port " +
         std::to_string(server.port) + " on " + EscapeForLog(server.host) + " (" + addresses +
         "): version " + EscapeForLog(server.version) + ", host " + EscapeForLog(server.host_name) +
         ", instance " + (server.instance.empty() ? "(default)" : EscapeForLog(server.instance));
}

// Takes the values unescaped, as dump escapes control characters itself; bytes that are not UTF-8
// are replaced, where the default handler would throw.
std::string JsonBrowseLine(const BrowsedServer& server) {
  const nlohmann::json json = {
      {"name", server.name},
      {"host", server.host},
      {"addresses", server.addresses},
      {"port", server.port},
      {"tls", server.tls},
      {"instance", server.instance},
      {"version", server.version},
      {"host_name", server.host_name},
      {"txt", server.txt},
  };
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int RunBrowse(bool json, std::string_view instance, std::chrono::milliseconds wait) {
  std::string error;
  const std::vector<BrowsedServer> servers = BrowseServers(instance, wait, &error);
  // An error takes precedence over the list: servers returned along with it are not printed.
  if (!error.empty()) {
    std::cerr << "vtclient: cannot browse: " << error << "\n";
    return 2;
  }
  for (const BrowsedServer& server : servers) {
    std::cout << (json ? JsonBrowseLine(server) : ReadableBrowseLine(server)) << "\n";
  }
  std::cout.flush();
  // With JSON an empty result prints nothing at all, and status 1 alone tells the caller.
  if (servers.empty() && !json)
    std::cerr << "vtclient: " << NothingAnnouncedText(instance) << " here\n";
  return servers.empty() ? 1 : 0;
}

}  // namespace vt::vtclient
