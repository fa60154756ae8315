// One server as a user writes it: "HOST", "HOST:PORT", "[IPV6]" or
// "[IPV6]:PORT" (a bare IPv6 address, with its colons, takes the default port).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

inline constexpr uint16_t kDefaultServerPort = 4954;

struct ServerAddress {
  std::string host;  // a name or an address, without brackets
  uint16_t port = kDefaultServerPort;

  // "host:port", an IPv6 address in brackets.
  std::string Text() const;
  bool operator==(const ServerAddress&) const = default;
};

// Nothing when the text is empty, the brackets do not close, or the port is
// not 1..65535.
std::optional<ServerAddress> ParseServerAddress(std::string_view text,
                                                uint16_t default_port = kDefaultServerPort);

}  // namespace vt
