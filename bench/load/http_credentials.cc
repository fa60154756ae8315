#include "bench/load/http_credentials.h"

#include <crypt.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "tests/support/test_certificates.h"

namespace vt::load {
namespace {

// The cost the README's htpasswd line asks for; the view verifies it once
// and then remembers the header, so the run pays it about once.
std::string Bcrypt(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt) == nullptr) return {};
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
  return hash != nullptr && hash[0] == '$' ? hash : "";
}

}  // namespace

HttpCredentials::HttpCredentials() {
  if (folder_.path().empty()) return;
  const test::TestPki pki(folder_.path());
  const std::string hash = Bcrypt(kPassword);
  if (pki.server.cert.get() == nullptr || hash.empty()) return;
  const std::string users = folder_.File("http-users");
  std::ofstream(users) << kUser << ":" << hash << "\n";
  chmod(users.c_str(), 0600);
  std::ofstream(password_file()) << kPassword;
  settings_ = "HttpCertificate=" + pki.server.cert_file +
              "\nHttpPrivateKey=" + pki.server.key_file + "\nHttpUsers=" + users + "\n";
}

}  // namespace vt::load
