// The machine's host name and its IPv4 address as dotted text, as the status
// bar shows them at each start of the server.
#pragma once

#include <string>

namespace vt {

struct HostAddress {
  std::string name;     // empty when the host name cannot be had
  std::string address;  // empty when the name resolves to no IPv4 address
};

// The host name (at most 255 bytes); its first IPv4 address by resolution,
// or the name itself when it is a dotted address.
HostAddress GetHostAddress();

}  // namespace vt
