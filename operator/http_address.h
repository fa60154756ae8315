// Where the HTTP listener listens: the HttpListen setting and vtserverd's
// --http, written ADDRESS:PORT with an IPv4 address (127.0.0.1:4955) or an
// IPv6 one in brackets ([::1]:4955). Only numeric addresses: the operator
// says exactly which interface, and no name is looked up.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace vt {

struct HttpAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// The address, or nothing with *why saying what is wrong.
std::optional<HttpAddress> ParseHttpAddress(const std::string& text, std::string* why);

// Empty when `text` is usable (or empty: off); otherwise why not. For the
// settings check.
std::string HttpAddressProblem(const std::string& text);

}  // namespace vt
