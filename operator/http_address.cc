/*
 * Turns ADDRESS:PORT text into a socket address ready for bind, or into the reason it is not one,
 * without any name lookup.
 */
#include "operator/http_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/number_text.h"

namespace vt {

std::optional<HttpAddress> ParseHttpAddress(const std::string& text, std::string* why) {
  // The last colon is the separator because IPv6 has colons of its own: "[::1]:4955" gives "[::1]"
  // and "4955". Without the brackets, the host "::1" goes to the IPv4 branch and is refused.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    *why = "is not ADDRESS:PORT";
    return std::nullopt;
  }
  std::string host = text.substr(0, colon);
  const std::optional<uint32_t> port = ParseUint32(text.substr(colon + 1));
  if (!port || *port > 65535) {
    *why = "has no port from 0 to 65535 after the last ':'";
    return std::nullopt;
  }
  HttpAddress out;
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.address);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) != 1) {
      *why = "has no IPv6 address between the brackets";
      return std::nullopt;
    }
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(*port));
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) {
    *why = "has no IPv4 address (dotted, like 127.0.0.1) or IPv6 address in brackets";
    return std::nullopt;
  }
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<uint16_t>(*port));
  out.length = sizeof(sockaddr_in);
  return out;
}

// Empty text means the listener is off, so it is tested before parsing, which would reject it for
// having no colon.
std::string HttpAddressProblem(const std::string& text) {
  std::string why;
  if (text.empty() || ParseHttpAddress(text, &why)) return {};
  return why;
}

}  // namespace vt
