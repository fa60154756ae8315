// vtclient --browse: the servers announcing themselves on the local network,
// one line each, readable or one JSON object per line with --json.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "client/server_browse.h"

namespace vt::vtclient {

std::string ReadableBrowseLine(const BrowsedServer& server);
std::string JsonBrowseLine(const BrowsedServer& server);

// Prints what is found within `wait`, only the servers announcing `instance`
// unless it is empty. Exit status 0 when a server was found, 1 when none
// was, 2 when avahi-daemon cannot be asked.
int RunBrowse(bool json, std::string_view instance, std::chrono::milliseconds wait);

}  // namespace vt::vtclient
