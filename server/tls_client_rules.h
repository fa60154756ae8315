// Who among the clients whose certificates chain to TlsClientCa may still
// come in: a revocation list (TlsClientCrl) that every handshake is checked
// against, and a list of allowed certificates (TlsClientAllow) that, when
// set, narrows them to those named. Both are read with the other TLS files at
// each start and reload, so a client is shut out by editing a file and
// reloading, without a new CA.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct x509_store_st;
struct asn1_string_st;

namespace vt {

// SHA-256 fingerprints as 64 lower-case hex digits, without colons.
using FingerprintSet = std::set<std::string>;

// One line of an allow file as a fingerprint: hex digits with or without
// colons, in either case, alone or as `openssl x509 -fingerprint -sha256`
// prints it ("sha256 Fingerprint=AB:CD:..."); text after '#' is a comment.
// Nothing for a line that is blank or only a comment; *error says why a line
// is not a fingerprint.
std::optional<std::string> ParseFingerprintLine(std::string_view line, std::string* error);

// Every fingerprint of the file at `path`; nothing, with *error naming the
// file and the line, when it cannot be read or a line is not a fingerprint.
std::optional<FingerprintSet> LoadAllowedFingerprints(const std::string& path, std::string* error);

// Adds the revocation lists of the file at `path` (PEM, one or more; or one
// in DER) to `store` and turns on the check of each client certificate
// against them. Each list must be signed by a CA already in `store`: one
// from another CA would refuse every client. Returns the earliest of their
// next updates (Unix time; INT64_MAX when none gives one), or nothing with
// *error.
std::optional<int64_t> LoadRevocationLists(x509_store_st* store, const std::string& path,
                                           std::string* error);

// An ASN.1 time as Unix time; INT64_MAX for none.
int64_t UnixTimeOf(const asn1_string_st* time);

// How a revocation list stands at `now`, judged as the handshakes judge it:
// past its next update every client certificate is refused.
enum class CrlState { kCurrent, kDueSoon, kPast };
inline constexpr int64_t kCrlWarningSeconds = 7 * 24 * 3600;
CrlState JudgeCrl(int64_t next_update, int64_t now);

}  // namespace vt
