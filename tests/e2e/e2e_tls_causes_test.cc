// vtclient --tls against broken TLS setups: each failure names its cause,
// not only "failed". The server requires client certificates; the TLS 1.2
// server is openssl s_server from Debian's openssl package (-www: it answers
// on its own and never waits for its standard input).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_commands_rig.h"
#include "tests/support/free_port.h"
#include "tests/support/test_certificates.h"

namespace vt::test {
namespace {

TEST(E2eTlsCausesTest, EachBrokenSetupIsNamedByItsCause) {
  TempDir certs;
  TestPki pki(certs.path());
  CommandRig rig(
      "TlsPort=" + std::to_string(FreePort()) + "\nTlsCertificate=" + pki.server.cert_file +
      "\nTlsPrivateKey=" + pki.server.key_file + "\nTlsClientCa=" + pki.ca.cert_file + "\n");
  VT_START_COMMAND_RIG(rig);
  ASSERT_NE(rig.tls_port(), 0) << rig.server().output();

  const uint16_t old_port = FreePort();
  Program old_tls("/usr/bin/openssl",
                  {"s_server", "-accept", "127.0.0.1:" + std::to_string(old_port), "-tls1_2",
                   "-cert", pki.server.cert_file, "-key", pki.server.key_file, "-www"});
  ASSERT_TRUE(old_tls.WaitForLine("ACCEPT", milliseconds(10000))) << old_tls.output();

  const std::string tls_port = std::to_string(rig.tls_port());
  const std::vector<std::string> client = {"--cert", pki.client.cert_file, "--key",
                                           pki.client.key_file};
  struct Case {
    const char* what;
    std::string port;
    std::vector<std::string> args;
    const char* cause;
  } cases[] = {
      {"no client certificate",
       tls_port,
       {"--ca", pki.ca.cert_file},
       "requires a client certificate"},
      {"unknown CA", tls_port, {"--ca", pki.other_ca.cert_file}, "unknown CA"},
      {"name mismatch",
       tls_port,
       {"--ca", pki.ca.cert_file, "--server-name", "elsewhere.test"},
       "name mismatch"},
      {"a clear port", std::to_string(rig.port()), {"--ca", pki.ca.cert_file}, "not a TLS port"},
      {"TLS 1.2 only", std::to_string(old_port), {"--ca", pki.ca.cert_file}, "TLS 1.3 not offered"},
      {"all well", tls_port, {"--ca", pki.ca.cert_file}, "accepted"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--port", c.port, "--tls"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::string(c.what) != "no client certificate") {
      args.insert(args.end(), client.begin(), client.end());
    }
    args.insert(args.end(), {"login", "causes", kRigId, ",", "serial"});
    Program vtclient(BuildPath("tools/vtclient"), args,
                     {"VTCLIENT_CODE=" + std::to_string(kRigCode)});
    const std::optional<int> exit = vtclient.WaitExit(milliseconds(20000));
    const std::string output = vtclient.output();
    EXPECT_NE(output.find(c.cause), std::string::npos) << c.what << ":\n" << output;
    EXPECT_EQ(exit, std::string(c.cause) == "accepted" ? 0 : 2) << c.what << ":\n" << output;
  }
}

}  // namespace
}  // namespace vt::test
