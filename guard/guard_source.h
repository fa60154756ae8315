// A source, as the login guard and the connection limits count it: the
// address block a refusal or a connection is charged to (an IPv4 block: the
// address with its low bits cleared), or the verified client certificate a
// TLS peer presented, so that clients sharing one address are counted apart.
// Kept as a small value of its own, so that another kind of block (an IPv6
// /64) can be added as a family without changing the tables keyed by it.
// The family takes part in equality and hashing: a certificate never equals
// an address block, whatever its bits. 16 bytes, no heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ip_address.h"

namespace vt {

struct GuardSource {
  enum class Family : uint8_t { kIpv4, kCertificate };
  Family family = Family::kIpv4;
  uint8_t prefix = 32;  // leading bits kept (kCertificate: 64, all of them)
  // kIpv4: the masked address in the low 32 bits; kCertificate: the first
  // 8 bytes of the certificate's SHA-256 digest, big-endian.
  uint64_t bits = 0;

  static GuardSource Ipv4Block(uint32_t address, uint32_t prefix);
  static GuardSource Certificate(uint64_t digest_head);
  bool certificate() const { return family == Family::kCertificate; }
  bool operator==(const GuardSource&) const = default;
};

struct GuardSourceHash {
  size_t operator()(const GuardSource& source) const;
};

// "A.B.C.D", or "A.B.C.D/N" for a wider block; "certificate 0123456789abcdef"
// (the first 16 hex digits of its SHA-256 fingerprint) for a certificate.
std::string GuardSourceText(const GuardSource& source);

// The single address a peer connects from (a /32), or nothing when the
// address is not one the guard can count (yet: IPv6 would be its /64).
std::optional<GuardSource> PeerSource(const IpAddress& address);

// The verified client certificate whose SHA-256 fingerprint is `sha256_hex`
// (64 hex digits), or nothing when there is none (empty or not hex).
std::optional<GuardSource> CertificateSource(std::string_view sha256_hex);

}  // namespace vt
