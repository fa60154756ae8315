// A peer's address as a number: IPv4 or IPv6, with equality and a hash, so
// that what is decided per address (the login guard, the allow-list) never
// parses text. The text form (inet_ntop's) is made only for what people read:
// the session list and the log.
//
// A plain value: copy it freely.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

class IpAddress {
 public:
  enum class Family : uint8_t { kNone, kIpv4, kIpv6 };

  IpAddress() = default;
  // `address` in host order: 10.0.0.1 is 0x0A000001.
  static IpAddress FromIpv4(uint32_t address);
  // An AF_INET or AF_INET6 socket address; nullopt for any other kind.
  static std::optional<IpAddress> FromSockaddr(const sockaddr* address, socklen_t size);
  // The 16 bytes of an IPv6 address, in network order.
  static IpAddress FromIpv6(const std::array<uint8_t, 16>& bytes);
  // Dotted decimal or IPv6 text; nullopt when it is neither.
  static std::optional<IpAddress> Parse(std::string_view text);

  Family family() const { return family_; }
  // The IPv4 address in host order, for an IPv4 address or an IPv4-mapped
  // IPv6 one (::ffff:a.b.c.d, as a dual-stack socket reports IPv4 peers).
  std::optional<uint32_t> Ipv4() const;
  // An IPv4-mapped IPv6 address as the IPv4 address it stands for; any
  // other address as it is. Peers are kept in this form, so that a client
  // counts, shows and matches as IPv4 however the socket reported it.
  IpAddress Unmapped() const;
  // The address in network order: IPv4 in the first four bytes.
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  // "192.0.2.7", "2001:db8::1" (the usual short form); empty for an address
  // of no family.
  std::string Text() const;

  bool operator==(const IpAddress&) const = default;
  size_t Hash() const;

 private:
  Family family_ = Family::kNone;
  std::array<uint8_t, 16> bytes_{};  // network order; IPv4 in the first four
};

}  // namespace vt

template <>
struct std::hash<vt::IpAddress> {
  size_t operator()(const vt::IpAddress& address) const { return address.Hash(); }
};
