// A source, as the login guard and the connection limits count it: the
// address block a refusal or a connection is charged to (an IPv4 block: the
// address with its low bits cleared; or an IPv6 one), or the verified client
// certificate a TLS peer presented, so that clients sharing one address are
// counted apart. Kept as a small value of its own, so that the tables keyed
// by it need not know the families. The family takes part in equality and
// hashing: a certificate never equals an address block, whatever its bits.
// 24 bytes, no heap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ip_address.h"

namespace vt {

// The mask that keeps the first `prefix` bits (0..32) of an IPv4 address.
constexpr uint32_t PrefixMask(uint32_t prefix) {
  return prefix == 0 ? 0u : prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
}

// An IPv6 address is counted by its /64 unless told otherwise: one host (or
// one home network) holds a whole /64 and picks addresses from it at will.
inline constexpr uint32_t kIpv6SourcePrefix = 64;

struct GuardSource {
  enum class Family : uint8_t { kIpv4, kCertificate, kIpv6 };
  Family family = Family::kIpv4;
  uint8_t prefix = 32;  // leading bits kept (kCertificate: 64, all of them)
  // kIpv4: the masked address in the low 32 bits; kIpv6: its first 64 bits,
  // masked; kCertificate: the first 8 bytes of the certificate's SHA-256
  // digest, big-endian.
  uint64_t bits = 0;
  uint64_t low = 0;  // kIpv6: its last 64 bits, masked

  static GuardSource Ipv4Block(uint32_t address, uint32_t prefix);
  // The block of `address`: an IPv4 address (an IPv4-mapped one too) by its
  // first `ipv4_prefix` bits, an IPv6 address by its first `ipv6_prefix`.
  // An address of no family is the IPv4 block 0.0.0.0/32, which no peer has.
  static GuardSource Of(const IpAddress& address, uint32_t ipv4_prefix, uint32_t ipv6_prefix);
  static GuardSource Certificate(uint64_t digest_head);
  bool certificate() const { return family == Family::kCertificate; }
  // The block's first address (no address for a certificate).
  IpAddress Address() const;
  bool operator==(const GuardSource&) const = default;
};

struct GuardSourceHash {
  size_t operator()(const GuardSource& source) const;
};

// "A.B.C.D", "2001:db8::1", or "A.B.C.D/N", "2001:db8::/64" for a wider
// block; "certificate 0123456789abcdef" (the first 16 hex digits of its
// SHA-256 fingerprint) for a certificate.
std::string GuardSourceText(const GuardSource& source);

// This machine's addresses: 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool IsLoopback(const IpAddress& address);

// The address a peer is counted by. With `loopback_one_source` every
// loopback address is 127.0.0.1: any local user can pick any of them, so
// counting them apart would hand one machine sixteen million sources.
// Every other address is itself.
IpAddress SourceAddress(const IpAddress& address, bool loopback_one_source);

// A peer's own address as a source (an IPv4 /32, an IPv6 /128), as the
// login guard is told who asks; nothing for an address of no family.
std::optional<GuardSource> AddressPeer(const IpAddress& address, bool loopback_one_source = false);

// The source a peer's connections are counted under: an IPv4 address
// alone, an IPv6 address by its /64; nothing for an address of no family.
std::optional<GuardSource> PeerSource(const IpAddress& address, bool loopback_one_source);

// The verified client certificate whose SHA-256 fingerprint is `sha256_hex`
// (64 hex digits), or nothing when there is none (empty or not hex).
std::optional<GuardSource> CertificateSource(std::string_view sha256_hex);

}  // namespace vt
