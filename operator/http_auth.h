// Basic authentication for the HTTP view, in the manner of the exporters'
// web configuration: a file of `name:bcrypt-hash` lines, checked with the
// system's libcrypt.
//
// bcrypt is slow on purpose and the view has one thread, so a header that
// was verified once is kept for kRememberVerified, keyed by a SHA-256 of the
// header (never the password itself), and an address that has failed
// kFailuresAllowed times within kFailureWindow is answered 429 without a
// hash being computed until the window ends. A scraper whose header is
// remembered is served even while others spray passwords, from its own
// address or another.
//
// Not thread-safe: one instance belongs to the listener's thread; a reload
// makes a new one (and so forgets what the old users could do).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vt {

inline constexpr std::chrono::minutes kRememberVerified{5};
inline constexpr std::chrono::seconds kFailureWindow{60};
inline constexpr int kFailuresAllowed = 5;

// Name to bcrypt hash.
using HttpUsers = std::map<std::string, std::string, std::less<>>;

// The users in `path`, or nothing with *why set. A file that others may
// read (or write) is refused, as the TLS key is: its hashes are secrets.
// Blank lines and lines starting with '#' are skipped; any other line
// without a name, a ':' and a bcrypt hash ($2a$, $2b$ or $2y$) is an error
// naming its line.
std::optional<HttpUsers> ReadHttpUsers(const std::string& path, std::string* why);

// The user and password of a Basic authorization header; nothing when it
// is not one.
struct BasicCredentials {
  std::string user;
  std::string password;
};
std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header);

class HttpAuth {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { kAllowed, kUnauthorized, kTooManyFailures };

  explicit HttpAuth(HttpUsers users) : users_(std::move(users)) {}

  // `authorization` is the request's Authorization header (empty: none);
  // `address` the peer's address without its port.
  Verdict Check(std::string_view authorization, const std::string& address, Clock::time_point now);

 private:
  using Digest = std::array<uint8_t, 32>;
  struct DigestHash {
    size_t operator()(const Digest& digest) const;
  };
  struct Failures {
    int count = 0;
    Clock::time_point window_end;
  };
  bool Verify(std::string_view authorization) const;
  void Forget(Clock::time_point now);

  HttpUsers users_;
  std::unordered_map<Digest, Clock::time_point, DigestHash> verified_;  // until when
  std::unordered_map<std::string, Failures> failures_;
};

}  // namespace vt
