// The conformance tests' two ways in: straight to vtserverd's clear port, or
// through a real stunnel in client mode (as a site puts it in front of a
// client program that cannot change) to the server's TLS port, with a
// client certificate required. Either way the test talks clear frames to
// 127.0.0.1 on port(); only the path differs.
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
    const std::string config = dir_.File("stunnel.conf");
    std::ofstream(config) << "foreground = yes\n"
                          << "pid =\n"
                          << "debug = 5\n"
                          << "[vtserver]\n"
                          << "client = yes\n"
                          << "accept = 127.0.0.1:" << port_ << "\n"
                          << "connect = 127.0.0.1:" << tls_port_ << "\n"
                          << "sslVersionMin = TLSv1.3\n"
                          << "verifyChain = yes\n"
                          << "CAfile = " << pki_->ca.cert_file << "\n"
                          << "checkHost = vtserver.test\n"
                          << "cert = " << pki_->client.cert_file << "\n"
                          << "key = " << pki_->client.key_file << "\n";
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
