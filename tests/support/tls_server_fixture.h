// The in-process server fixture with its TLS port open on a free port: a
// test PKI in a folder of the test's, the settings lines that open the port,
// and clients that complete a handshake and are served over it.
#pragma once

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "platform/settings_catalogue.h"
#include "tests/support/free_port.h"
#include "tests/support/pumped_tls_client.h"
#include "tests/support/server_fixture.h"
#include "tests/support/test_certificates.h"

namespace vt::test {

class TlsServerTest : public ServerTest {
 protected:
  // libssl writes with write(): a peer gone mid-write raises SIGPIPE, which
  // the server programs ignore, as this test does.
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    ServerTest::SetUp();
  }

  // Opens the TLS port on a free port with the test's certificate.
  void WriteTlsSettings(const std::string& more = "") {
    tls_port = FreePort();
    std::ofstream(settings_path, std::ios::app)
        << setting::kTlsPort.name << "=" << tls_port << "\n"
        << setting::kTlsCertificate.name << "=" << pki.server.cert_file << "\n"
        << setting::kTlsPrivateKey.name << "=" << pki.server.key_file << "\n"
        << more;
  }
  void StartTls(const std::string& more = "") {
    WriteTlsSettings(more);
    Start();
    ASSERT_TRUE(server->tls_listening()) << server->tls_error();
  }

  // Replaces the settings file: the clear port and the TLS lines.
  void RewriteTlsSettings(const std::string& cert_file, const std::string& key_file) {
    std::ofstream(settings_path, std::ios::trunc)
        << "Port=0\n"
        << setting::kTlsPort.name << "=" << tls_port << "\n"
        << setting::kTlsCertificate.name << "=" << cert_file << "\n"
        << setting::kTlsPrivateKey.name << "=" << key_file << "\n";
  }

  // A TLS client that has logged in: sent a frame and read its answer.
  bool ServedOverTls() {
    PumpedTlsClient client(tls_port, pki.ca.cert_file);
    return client.Handshake(Pumper()) && client.Send(BuildFrame(100), Pumper()) &&
           client.ReadFrame(Pumper()).has_value();
  }
  // One frame of `code` sent by `client` and answered.
  bool Served(PumpedTlsClient& client, uint32_t code) {
    return client.Send(BuildFrame(code), Pumper()) && client.ReadFrame(Pumper()).has_value();
  }

  TempDir certs;
  TestPki pki{certs.path()};
  uint16_t tls_port = 0;
};

}  // namespace vt::test
