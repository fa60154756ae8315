/*
 * Splits a typed address into host and port by its leading bracket and its colons, and writes one
 * back in the same form. The host only has to be non-empty; the port is checked for digits and
 * range.
 */
#include "client/server_address.h"

#include "platform/number_text.h"

namespace vt {
namespace {

std::optional<uint16_t> ParsePort(std::string_view text) {
  // Signs and spaces are refused here, before ParseUint32 sees them. "65536" passes this test and
  // fails the range test below.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<uint32_t> port = ParseUint32(text);
  if (!port || *port == 0 || *port > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(*port);
}

}  // namespace

std::string ServerAddress::Text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<ServerAddress> ParseServerAddress(std::string_view text, uint16_t default_port) {
  ServerAddress address{std::string(), default_port};
  std::string_view rest;
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    // A close at 1 is "[]", an empty host.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    address.host = std::string(text.substr(1, close - 1));
    rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
  } else if (text.find(':') != text.rfind(':')) {
    address.host = std::string(text);  // a bare IPv6 address
  } else {
    // At most one colon is left here. "host:" makes rest ":", whose empty port is refused; "host"
    // leaves rest empty and keeps the default port.
    size_t colon = text.find(':');
    address.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) rest = text.substr(colon);
  }
  if (address.host.empty()) return std::nullopt;
  if (!rest.empty()) {
    std::optional<uint16_t> port = ParsePort(rest.substr(1));
    if (!port) return std::nullopt;
    address.port = *port;
  }
  return address;
}

}  // namespace vt
