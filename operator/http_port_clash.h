// Whether the HTTP view's address would take a port the session server
// listens on (its clear port or its TLS port) at an overlapping address:
// 0.0.0.0 overlaps every IPv4 address and [::] every IPv6 one. Both the
// settings check and the HTTP view's start ask, so that the view is never
// the one that takes the server's port (the server starts after it).
#pragma once

#include <span>
#include <string>

#include "platform/ip_address.h"
#include "platform/settings_store.h"

namespace vt {

// Empty when there is no clash (or `http_address` is empty or unreadable);
// otherwise what clashes, e.g. "HttpListen=0.0.0.0:4954 takes the clear
// port 4954 (Port) at 127.0.0.1". `defaults` are the listen addresses used
// when ListenAddress is absent (see listen_addresses.h).
std::string HttpPortClash(const std::string& http_address, const SettingsStore& settings,
                          std::span<const IpAddress> defaults = {});

}  // namespace vt
