// The lock on the HTTP view in the HTTP row of the load benchmark, made as
// the README's recipe makes it: a CA and a certificate for 127.0.0.1 that
// it signs (HttpCertificate, HttpPrivateKey), and a users file with one
// bcrypt line (HttpUsers), readable by the owner only; the watchers get the
// CA, the name and the password. All in a temporary folder that ends with it.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace vt::load {

class HttpCredentials {
 public:
  HttpCredentials();

  // The server's settings lines; empty when the files could not be made.
  const std::string& settings() const { return settings_; }
  std::string ca_file() const { return folder_.File("ca.pem"); }
  // A file holding the password alone, as Prometheus's password_file wants.
  std::string password_file() const { return folder_.File("password"); }
  static constexpr char kUser[] = "prometheus";
  static constexpr char kPassword[] = "bench-scrape";

 private:
  test::TempDir folder_;
  std::string settings_;
};

}  // namespace vt::load
