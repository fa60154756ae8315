/*
 * Turns integers, raw bytes, socket addresses and text into one value: a family tag plus 16 bytes
 * in network order. IPv4 fills the first four bytes and leaves the other twelve zero, which
 * equality relies on because it compares the whole array. Ipv4 reads the storage back as a
 * host-order number, Unmapped builds on that, and Text and Hash work straight from the bytes.
 */
#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace vt {
namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

IpAddress IpAddress::FromIpv4(uint32_t address) {
  IpAddress ip;
  ip.family_ = Family::kIpv4;
  // Puts the most significant byte first in memory on either kind of machine: 0x0A000001 is stored
  // as 10, 0, 0, 1.
  const uint32_t network = htonl(address);
  std::memcpy(ip.bytes_.data(), &network, sizeof network);
  return ip;
}

IpAddress IpAddress::FromIpv6(const std::array<uint8_t, 16>& bytes) {
  IpAddress ip;
  ip.family_ = Family::kIpv6;
  ip.bytes_ = bytes;
  return ip;
}

std::optional<IpAddress> IpAddress::FromSockaddr(const sockaddr* address, socklen_t size) {
  IpAddress ip;
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET && size >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    // Copied into a local of the real type, so nothing is read through a pointer of another type
    // or alignment. The port is dropped.
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    ip.family_ = Family::kIpv4;
    std::memcpy(ip.bytes_.data(), &in.sin_addr, sizeof in.sin_addr);
    return ip;
  }
  if (address->sa_family == AF_INET6 && size >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    ip.family_ = Family::kIpv6;
    std::memcpy(ip.bytes_.data(), &in6.sin6_addr, sizeof in6.sin6_addr);
    return ip;
  }
  return std::nullopt;
}

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  // inet_pton needs a terminated string; longer texts are no address.
  char buffer[INET6_ADDRSTRLEN] = {};
  if (text.size() >= sizeof buffer) return std::nullopt;
  std::copy(text.begin(), text.end(), buffer);
  IpAddress ip;
  if (inet_pton(AF_INET, buffer, ip.bytes_.data()) == 1) {
    ip.family_ = Family::kIpv4;
    return ip;
  }
  // Reached by text that is not dotted decimal, such as "::1"; success fills all 16 bytes.
  if (inet_pton(AF_INET6, buffer, ip.bytes_.data()) == 1) {
    ip.family_ = Family::kIpv6;
    return ip;
  }
  return std::nullopt;
}

std::optional<uint32_t> IpAddress::Ipv4() const {
  const uint8_t* four = nullptr;
  if (family_ == Family::kIpv4) {
    four = bytes_.data();
  } else if (family_ == Family::kIpv6 &&
             std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), bytes_.begin())) {
    four = bytes_.data() + 12;
  } else {
    return std::nullopt;
  }
  // Each byte is widened before the shift; a plain uint8_t would become a signed int, and 192 <<
  // 24 does not fit one.
  return uint32_t{four[0]} << 24 | uint32_t{four[1]} << 16 | uint32_t{four[2]} << 8 |
         uint32_t{four[3]};
}

IpAddress IpAddress::Unmapped() const {
  if (family_ != Family::kIpv6) return *this;
  const std::optional<uint32_t> ipv4 = Ipv4();
  return ipv4 ? FromIpv4(*ipv4) : *this;
}

std::string IpAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (family_ == Family::kNone || inet_ntop(family_ == Family::kIpv4 ? AF_INET : AF_INET6,
                                            bytes_.data(), text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

size_t IpAddress::Hash() const {
  // FNV-1a over the family and the bytes in use.
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  mix(static_cast<uint8_t>(family_));
  // The unused IPv4 bytes are skipped; the family is mixed in first, so equal values still hash
  // alike.
  const size_t used = family_ == Family::kIpv4 ? 4 : bytes_.size();
  for (size_t i = 0; i < used; ++i) mix(bytes_[i]);
  return static_cast<size_t>(hash);
}

}  // namespace vt
