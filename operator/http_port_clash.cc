/*
 * Parses the HTTP address text into a host and a port, then tests the session server's two ports
 * against them over the addresses the settings give, and words the first clash found. Text that
 * does not parse gives the same empty answer as no clash, so an empty result does not prove the
 * address usable.
 */
#include "operator/http_port_clash.h"

#include <netinet/in.h>

#include <vector>

#include "operator/http_address.h"
#include "platform/listen_addresses.h"
#include "platform/settings_catalogue.h"

namespace vt {

std::string HttpPortClash(const std::string& http_address, const SettingsStore& settings,
                          std::span<const IpAddress> defaults) {
  std::string why;
  const std::optional<HttpAddress> http = ParseHttpAddress(http_address, &why);
  if (!http) return {};
  const std::optional<IpAddress> host =
      IpAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&http->address), http->length);
  const uint16_t http_port =
      ntohs(http->address.ss_family == AF_INET6
                ? reinterpret_cast<const sockaddr_in6*>(&http->address)->sin6_port
                : reinterpret_cast<const sockaddr_in*>(&http->address)->sin_port);
  // Port 0 lets the system pick a port at bind time, so there is no number to compare yet.
  if (!host || http_port == 0) return {};
  // The clear port counts by its low 16 bits: a setting of 70490 is compared as 4954.
  const struct {
    const char* what;
    const SettingRow& row;
    uint32_t port;
  } ports[] = {
      {"clear", setting::kPort, ReadNumberSetting(settings, setting::kPort) & 0xFFFF},
      {"TLS", setting::kTlsPort, ReadNumberSetting(settings, setting::kTlsPort)},
  };
  const std::vector<IpAddress> addresses = ReadListenAddresses(settings, defaults);
  for (const auto& port : ports) {
    if (const std::optional<IpAddress> at =
            PortClashAddress(port.port, addresses, http_port, std::span(&*host, 1))) {
      return std::string(setting::kHttpListen.name) + "=" + http_address + " takes the " +
             port.what + " port " + std::to_string(port.port) + " (" + std::string(port.row.name) +
             ") at " + ListenAddressText(*at);
    }
  }
  return {};
}

}  // namespace vt
