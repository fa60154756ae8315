/*
 * Collects the TLS texts and the users into one HttpSecurity, stopping at the first problem with
 * its reason in *why. Each setting may be absent: no certificate and key means plain HTTP, no
 * users file means no credentials are asked for.
 */
#include "operator/http_security.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/settings_catalogue.h"

namespace vt {
namespace {

constexpr off_t kMaxHttpFileBytes = off_t{1} << 20;

bool ReadWhole(std::string_view name, const std::string& path, bool secret, std::string* out,
               std::string* why) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    *why = std::string(name) + " " + path + ": " + std::strerror(errno);
    return false;
  }
  // Checked before opening, since opening something like a named pipe could block the caller.
  if (!S_ISREG(info.st_mode) || info.st_size > kMaxHttpFileBytes) {
    *why = std::string(name) + " " + path + ": not a regular file of at most 1 MiB";
    return false;
  }
  // Only the bits for others count: mode 0640 passes, 0644 is refused.
  if (secret && (info.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    *why = std::string(name) + " " + path +
           ": the key file is readable by others; allow the owner (and its group) only, e.g. "
           "chmod 600";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file must fail here, because an empty certificate text makes HttpSecurity::tls()
  // false and the view would speak plain HTTP although a certificate is configured.
  if (!in || text.str().empty()) {
    *why = std::string(name) + " " + path + ": cannot be read";
    return false;
  }
  *out = text.str();
  return true;
}

}  // namespace

std::optional<HttpSecurity> ReadHttpSecurity(const SettingsStore& settings, std::string* why) {
  const std::string certificate = settings.ReadText(setting::kHttpCertificate.name).value_or("");
  const std::string key = settings.ReadText(setting::kHttpPrivateKey.name).value_or("");
  const std::string users = settings.ReadText(setting::kHttpUsers.name).value_or("");
  HttpSecurity security;
  // True when exactly one of the two is empty.
  if (certificate.empty() != key.empty()) {
    *why = "HttpCertificate and HttpPrivateKey go together; only one is set";
    return std::nullopt;
  }
  if (!certificate.empty() &&
      (!ReadWhole(setting::kHttpCertificate.name, certificate, false, &security.certificate_pem,
                  why) ||
       !ReadWhole(setting::kHttpPrivateKey.name, key, true, &security.private_key_pem, why))) {
    return std::nullopt;
  }
  if (!users.empty()) {
    security.users = ReadHttpUsers(users, why);
    if (!security.users) return std::nullopt;
  }
  return security;
}

}  // namespace vt
