/*
 * Decides whether a request's Basic credentials are good, while computing as few bcrypt hashes as
 * it can. Check looks first for the header's digest among those verified lately, then at the
 * address's failure count, and only then lets Verify decode the header and hash the password. Both
 * tables hold end times and are pruned by Forget when they fill up, not by a timer.
 */
#include "operator/http_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace vt {
namespace {

// Beyond these, expired entries are dropped; what is still live stays, and
// new failing addresses share one count (so a spray from many addresses is
// held back together rather than not at all).
constexpr size_t kMaxVerified = 256;
constexpr size_t kMaxFailingAddresses = 4096;
const std::string kSharedFailures = "*";
constexpr off_t kMaxUsersFileBytes = off_t{1} << 20;

// Hashed when the user is unknown, so that an answer's time does not say
// which names exist.
constexpr char kUnknownUserSetting[] = "$2b$10$abcdefghijklmnopqrstuu";

// Tests the shape only: 7 characters of prefix and cost, 22 of salt and 31 of hash make 60.
bool IsBcrypt(std::string_view hash) {
  return hash.size() == 60 &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

// A stored hash serves as its own setting, since it begins with the salt and cost. The lengths are
// compared first because CRYPTO_memcmp reads the same number of bytes from both sides.
bool CryptMatches(const std::string& password, const char* setting, std::string_view hash) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(password.c_str(), setting, data.get(), sizeof *data);
  return out != nullptr && std::strlen(out) == hash.size() &&
         CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
}

}  // namespace

std::optional<HttpUsers> ReadHttpUsers(const std::string& path, std::string* why) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    *why = "HttpUsers " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Checked before the file is opened, as opening a FIFO could block.
  if (!S_ISREG(info.st_mode) || info.st_size > kMaxUsersFileBytes) {
    *why = "HttpUsers " + path + ": not a regular file of at most 1 MiB";
    return std::nullopt;
  }
  if ((info.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    *why = "HttpUsers " + path +
           ": the file is readable by others; allow the owner (and its group) only, e.g. chmod "
           "600";
    return std::nullopt;
  }
  std::ifstream in(path);
  if (!in) {
    *why = "HttpUsers " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  HttpUsers users;
  std::string line;
  // Skipped lines are counted too, so the number in an error is the one an editor shows. One bad
  // line refuses the whole file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos || !IsBcrypt(line.substr(colon + 1))) {
      *why = "HttpUsers " + path + ":" + std::to_string(number) +
             ": not a name:bcrypt-hash line (a hash starts with $2b$, $2a$ or $2y$)";
      return std::nullopt;
    }
    // A name given twice keeps its last hash.
    users[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return users;
}

std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header) {
  constexpr std::string_view kScheme = "Basic ";
  if (header.size() < kScheme.size() ||
      strncasecmp(header.data(), kScheme.data(), kScheme.size()) != 0) {
    return std::nullopt;
  }
  std::string_view encoded = header.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  if (encoded.empty() || encoded.size() % 4 != 0 || encoded.size() > 4096) return std::nullopt;
  std::string decoded(encoded.size() / 4 * 3, '\0');
  // EVP_DecodeBlock counts padding as zero bytes, so they are cut off below. "YWJjOmQ=" is 8
  // characters and decodes to 6 bytes; one '=' leaves the 5 of "abc:d".
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(encoded.data()),
                                     static_cast<int>(encoded.size()));
  if (length < 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && encoded[encoded.size() - 1 - padding] == '=') ++padding;
  decoded.resize(static_cast<size_t>(length) - padding);
  // The first colon ends the name, so a password may contain colons. A NUL is refused because
  // crypt_rn takes a C string and would ignore what follows it.
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos || decoded.find('\0') != std::string::npos) return std::nullopt;
  return BasicCredentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

// SHA-256 output is evenly spread already, so its first bytes serve as the hash.
size_t HttpAuth::DigestHash::operator()(const Digest& digest) const {
  size_t out;
  std::memcpy(&out, digest.data(), sizeof out);
  return out;
}

bool HttpAuth::Verify(std::string_view authorization) const {
  const std::optional<BasicCredentials> credentials = ParseBasicAuthorization(authorization);
  if (!credentials) return false;
  const auto user = users_.find(credentials->user);
  if (user == users_.end()) {
    CryptMatches(credentials->password, kUnknownUserSetting, "");
    return false;
  }
  return CryptMatches(credentials->password, user->second.c_str(), user->second);
}

void HttpAuth::Forget(Clock::time_point now) {
  std::erase_if(verified_, [now](const auto& entry) { return entry.second <= now; });
  std::erase_if(failures_, [now](const auto& entry) { return entry.second.window_end <= now; });
}

HttpAuth::Verdict HttpAuth::Check(std::string_view authorization, const std::string& address,
                                  Clock::time_point now) {
  // A request without credentials (a browser's first) is asked for them; it
  // is no failed attempt.
  if (authorization.empty()) return Verdict::kUnauthorized;
  Digest digest{};
  unsigned int size = 0;
  EVP_Digest(authorization.data(), authorization.size(), digest.data(), &size, EVP_sha256(),
             nullptr);
  // Comes before the failure count, so a remembered header passes even from an address that is
  // held back.
  if (const auto known = verified_.find(digest); known != verified_.end()) {
    if (known->second > now) return Verdict::kAllowed;
    verified_.erase(known);
  }
  // Pruning has to come before the lookup below, since erasing the entry found would leave its
  // iterator invalid.
  if (failures_.size() >= kMaxFailingAddresses || verified_.size() >= kMaxVerified) Forget(now);
  auto failures = failures_.find(address);
  if (failures == failures_.end()) {
    const std::string& key = failures_.size() < kMaxFailingAddresses ? address : kSharedFailures;
    failures = failures_.try_emplace(key).first;
  }
  // A new entry's end time is the clock's epoch, so this line opens its window as well. The window
  // runs from the first attempt that needed a check: opened at 0 s with five failures by 5 s, it
  // refuses further attempts until 60 s, and those refusals do not extend it. A success does not
  // reset the count.
  if (failures->second.window_end <= now) failures->second = {0, now + kFailureWindow};
  if (failures->second.count >= kFailuresAllowed) return Verdict::kTooManyFailures;
  if (!Verify(authorization)) {
    ++failures->second.count;
    return Verdict::kUnauthorized;
  }
  // Still full after pruning means that the entries are live; dropping them costs each client one
  // more bcrypt check.
  if (verified_.size() >= kMaxVerified) verified_.clear();
  verified_[digest] = now + kRememberVerified;
  return Verdict::kAllowed;
}

}  // namespace vt
