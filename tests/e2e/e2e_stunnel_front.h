// The conformance tests' two ways in: straight to vtserverd's clear port, or
// through a real stunnel in client mode (as a site puts it in front of a
// client program that cannot change) to the server's TLS port, with a
// client certificate required. Either way the test talks clear frames to
// 127.0.0.1 on port(); only the path differs. stunnel runs the README's
// recipe as printed, with this test's addresses and files in place of the
// example's, so a recipe that does not work fails here.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/program.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace vt::test {

enum class Path { kClear, kStunnel };

// The indented block under "# /etc/stunnel/vtserver.conf on the client
// machine" in README.md, up to the first line that is not indented.
inline std::string ReadmeStunnelRecipe() {
  std::ifstream readme(std::string(VT_SOURCE_DIR) + "/README.md");
  std::string line;
  std::string recipe;
  bool inside = false;
  while (std::getline(readme, line)) {
    if (line == "    # /etc/stunnel/vtserver.conf on the client machine") {
      inside = true;
    } else if (inside) {
      if (line.rfind("    ", 0) != 0) break;
      recipe += line.substr(4) + "\n";
    }
  }
  return recipe;
}

inline std::string PathName(const ::testing::TestParamInfo<Path>& info) {
  return info.param == Path::kClear ? "Clear" : "ThroughStunnel";
}

class StunnelFront {
 public:
  // The settings lines that open the server's TLS port for this front.
  std::string ServerSettings() {
    pki_ = std::make_unique<TestPki>(dir_.path());
    tls_port_ = FreePort();
    return "TlsPort=" + std::to_string(tls_port_) + "\nTlsCertificate=" + pki_->server.cert_file +
           "\nTlsPrivateKey=" + pki_->server.key_file + "\nTlsClientCa=" + pki_->ca.cert_file +
           "\n";
  }

  // Starts stunnel once the server listens; fails the test when the tool is
  // missing or does not start.
  void Start() {
    const char* binary = "/usr/bin/stunnel4";
    ASSERT_EQ(access(binary, X_OK), 0) << binary << " is missing: install the package stunnel4";
    port_ = FreePort();
    std::string recipe = ReadmeStunnelRecipe();
    const std::pair<std::string, std::string> kThisTest[] = {
        {"accept = 127.0.0.1:4954\n", "accept = 127.0.0.1:" + std::to_string(port_) + "\n"},
        {"connect = keyserver.example.org:4955\n",
         "connect = 127.0.0.1:" + std::to_string(tls_port_) + "\n"},
        {"CAfile = /etc/stunnel/vtserver-ca.pem\n", "CAfile = " + pki_->ca.cert_file + "\n"},
        {"checkHost = keyserver.example.org\n", "checkHost = vtserver.test\n"},
        {"#cert = /etc/stunnel/client.pem\n", "cert = " + pki_->client.cert_file + "\n"},
        {"#key = /etc/stunnel/client.key\n", "key = " + pki_->client.key_file + "\n"},
    };
    for (const auto& [example, ours] : kThisTest) {
      const size_t at = recipe.find(example);
      ASSERT_NE(at, std::string::npos) << "the README's recipe has no " << example << recipe;
      recipe.replace(at, example.size(), ours);
    }
    const std::string config = dir_.File("stunnel.conf");
    std::ofstream(config) << recipe;
    stunnel_ = std::make_unique<Program>(binary, std::vector<std::string>{config},
                                         std::vector<std::string>{});
    ASSERT_TRUE(stunnel_->WaitForLine("Configuration successful", milliseconds(10000)))
        << stunnel_->output();
  }

  uint16_t port() const { return port_; }
  Program& stunnel() { return *stunnel_; }

 private:
  TempDir dir_;
  std::unique_ptr<TestPki> pki_;
  uint16_t tls_port_ = 0;
  uint16_t port_ = 0;
  std::unique_ptr<Program> stunnel_;
};

}  // namespace vt::test
