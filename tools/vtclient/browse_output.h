// vtclient --browse: the servers announcing themselves on the local network,
// one line each, readable or one JSON object per line with --json.
#pragma once

#include <chrono>
#include <string>

#include "client/server_browse.h"

namespace vt::vtclient {

std::string ReadableBrowseLine(const BrowsedServer& server);
std::string JsonBrowseLine(const BrowsedServer& server);

// Prints what is found within `wait`. Exit status 0 when a server was found,
// 1 when none was, 2 when avahi-daemon cannot be asked.
int RunBrowse(bool json, std::chrono::milliseconds wait);

}  // namespace vt::vtclient
