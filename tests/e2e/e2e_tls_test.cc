// The TLS port of vtserverd with vtclient and hostile peers: the commands over
// TLS, client certificates required (right, none, from another CA, expired),
// a server certificate that does not verify, a client that offers TLS 1.2
// only, plaintext frames and random bytes sent to the TLS port; two clients
// with certificates behind one address, one guessing codes until penalised,
// the other still let in. Certificates are made by the test into its own
// folder.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "platform/utc_text.h"
#include "tests/e2e/e2e_commands_rig.h"
#include "tests/e2e/e2e_http_util.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_client.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"
#include "tests/support/wire_frames.h"

namespace vt::test {
namespace {

struct ClientRun {
  std::optional<int> exit;
  std::string output;
};

class E2eTlsTest : public ::testing::Test {
 protected:
  std::string TlsSettings(bool client_ca) const {
    std::string lines = "TlsPort=" + std::to_string(FreePort()) +
                        "\nTlsCertificate=" + pki_.server.cert_file +
                        "\nTlsPrivateKey=" + pki_.server.key_file + "\n";
    if (client_ca) lines += "TlsClientCa=" + pki_.ca.cert_file + "\n";
    return lines;
  }

  // TlsPort=0 is no TLS port: a free one is picked; the rig reads it back.
  void StartRig(bool client_ca, const std::string& more = "") {
    rig_ = std::make_unique<CommandRig>(TlsSettings(client_ca) + more);
    if (rig_->unwired()) GTEST_SKIP() << rig_->why();
    ASSERT_TRUE(rig_->ready()) << rig_->why();
    ASSERT_NE(rig_->tls_port(), 0) << rig_->server().output();
  }

  ClientRun Vtclient(std::vector<std::string> args, uint16_t code = kRigCode) {
    args.insert(args.begin(), {"--port", std::to_string(rig_->tls_port()), "--tls"});
    Program program(BuildPath("tools/vtclient"), args, {"VTCLIENT_CODE=" + std::to_string(code)});
    ClientRun run;
    run.exit = program.WaitExit(milliseconds(20000));
    program.WaitForLine("\x01 never printed", milliseconds(2000));
    run.output = program.output();
    EXPECT_EQ(run.output.find(std::to_string(code)), std::string::npos) << run.output;
    return run;
  }

  // Handshake failures by reason (as the metrics label them): the log shows
  // only the first few reasons a source gave in a minute, the figures all.
  void ExpectHandshakeFailures(const std::vector<std::string>& reasons) {
    for (const std::string& reason : reasons) {
      const std::string series = "vtserver_tls_handshake_failures_total{reason=\"" + reason + "\"}";
      std::string text;
      const bool counted = WaitFor(
          [&] {
            Program ctl(BuildPath("tools/vtserverctl"),
                        {"--socket", rig_->control_path(), "metrics"});
            ctl.WaitExit(milliseconds(5000));
            text = ctl.output();
            return SampleValue(text, series).value_or(0) >= 1;
          },
          milliseconds(5000));
      EXPECT_TRUE(counted) << series << " not counted in:\n" << text;
    }
  }

  ClientRun Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> line = {"--socket", rig_->control_path()};
    line.insert(line.end(), args.begin(), args.end());
    Program ctl(BuildPath("tools/vtserverctl"), line);
    ClientRun run;
    run.exit = ctl.WaitExit(milliseconds(10000));
    run.output = ctl.output();
    return run;
  }

  void ExpectLogged(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      if (rig_->server().output().find(text) != std::string::npos) continue;
      EXPECT_TRUE(rig_->server().WaitForLine(text, milliseconds(5000))) << text << " not in:\n"
                                                                        << rig_->server().output();
    }
  }

  std::vector<std::string> Session() const {
    return {"login", "tls",  kRigId, ",", "write", "200",   "c0ffee",
            ",",     "read", "200",  "3", ",",     "logout"};
  }

  TempDir certs_;
  TestPki pki_{certs_.path()};
  std::unique_ptr<CommandRig> rig_;
};

TEST_F(E2eTlsTest, VtclientLogsInReadsWritesAndLogsOutOverTls) {
  StartRig(false);
  if (HasFatalFailure() || IsSkipped()) return;
  std::vector<std::string> args = {"--ca", pki_.ca.cert_file, "--server-name", "vtserver.test"};
  for (const std::string& word : Session()) args.push_back(word);
  ClientRun run = Vtclient(args);
  EXPECT_EQ(run.exit, 0) << run.output;
  EXPECT_NE(run.output.find("data c0ffee"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("connection closed"), std::string::npos) << run.output;
  // Without --server-name the host given must be in the certificate: it is (127.0.0.1).
  ClientRun by_address =
      Vtclient({"--ca", pki_.ca.cert_file, "login", "tls", kRigId, ",", "serial"});
  EXPECT_EQ(by_address.exit, 0) << by_address.output;
}

TEST_F(E2eTlsTest, ServerWhoseCertificateDoesNotVerifyIsRefused) {
  StartRig(false);
  if (HasFatalFailure() || IsSkipped()) return;
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"another CA", {"--ca", pki_.other_ca.cert_file, "serial"}},
      {"another name", {"--ca", pki_.ca.cert_file, "--server-name", "elsewhere.test", "serial"}},
  };
  for (const Case& c : cases) {
    ClientRun run = Vtclient(c.args);
    EXPECT_EQ(run.exit, 2) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find("does not verify"), std::string::npos) << c.what << run.output;
  }
}

TEST_F(E2eTlsTest, ClientCertificateRequiredChainingToTheCa) {
  StartRig(true);
  if (HasFatalFailure() || IsSkipped()) return;
  struct Case {
    const char* what;
    const CertificateAndKey* cert;
    int exit;
  } cases[] = {
      {"right certificate", &pki_.client, 0},
      {"no certificate", nullptr, 2},
      {"certificate of another CA", &pki_.stranger, 2},
      {"expired certificate", &pki_.expired, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--ca", pki_.ca.cert_file};
    if (c.cert != nullptr) {
      args.insert(args.end(), {"--cert", c.cert->cert_file, "--key", c.cert->key_file});
    }
    for (const std::string& word : Session()) args.push_back(word);
    ClientRun run = Vtclient(args);
    EXPECT_EQ(run.exit, c.exit) << c.what << ": " << run.output;
  }
  ExpectLogged({"client certificate \"CN=client-one\""});
  ExpectHandshakeFailures({"no_client_certificate", "client_certificate_not_verified"});
}

// Both clients connect from 127.0.0.1: the penalty goes to the guessing
// client's certificate, not to the address they share.
TEST_F(E2eTlsTest, AGuessingCertificateIsPenalisedAloneBehindASharedAddress) {
  StartRig(true, "GuardPenalty=600\nGuardDelay=0\n");
  if (HasFatalFailure() || IsSkipped()) return;
  const CertificateAndKey honest =
      MakeCertificate(certs_.path(), "client-two", Spec("client-two"), &pki_.ca);
  auto login = [&](const CertificateAndKey& cert, const char* name, uint16_t code) {
    return Vtclient({"--ca", pki_.ca.cert_file, "--cert", cert.cert_file, "--key", cert.key_file,
                     "login", name, kRigId},
                    code);
  };
  const uint16_t wrong = static_cast<uint16_t>(kRigCode + 1);
  for (int i = 0; i < 5; ++i) {
    ClientRun run = login(pki_.client, "guesser", wrong);
    EXPECT_EQ(run.exit, 1) << run.output;
  }
  ExpectLogged({"login guard: certificate "});
  // Penalised: the guesser's right code is refused too, without asking the key ...
  ClientRun held = login(pki_.client, "guesser", kRigCode);
  EXPECT_EQ(held.exit, 1) << held.output;
  // ... while the other certificate from the same address gets in.
  ClientRun run = login(honest, "honest", kRigCode);
  EXPECT_EQ(run.exit, 0) << run.output;
  const std::string log = rig_->server().output();
  EXPECT_EQ(log.find("login guard: 127.0.0.1 penalised"), std::string::npos) << log;
}

// A revocation list read at the start and again at a reload: the revoked
// certificate is refused, the others served; a list due within a week is
// warned of, one past its next update refuses everyone and makes check say
// degraded.
TEST_F(E2eTlsTest, ARevokedClientIsShutOutAndAnOutdatedListIsSaid) {
  const std::string crl_file = certs_.path() + "/clients.crl";
  auto write_crl = [&](time_t next_update) {
    const std::string made = MakeCrl(certs_.path(), "made", pki_.ca, {&pki_.client}, next_update);
    ASSERT_EQ(std::rename(made.c_str(), crl_file.c_str()), 0);
  };
  const time_t in_three_days = std::time(nullptr) + 3 * 86400;
  write_crl(in_three_days);
  StartRig(true, "TlsClientCrl=" + crl_file + "\n");
  if (HasFatalFailure() || IsSkipped()) return;
  const CertificateAndKey other =
      MakeCertificate(certs_.path(), "client-two", Spec("client-two"), &pki_.ca);
  auto serial_with = [&](const CertificateAndKey& cert) {
    return Vtclient({"--ca", pki_.ca.cert_file, "--cert", cert.cert_file, "--key", cert.key_file,
                     "login", "tls", kRigId, ",", "serial"});
  };
  EXPECT_EQ(serial_with(pki_.client).exit, 2);
  EXPECT_EQ(serial_with(other).exit, 0);
  ExpectHandshakeFailures({"client_certificate_revoked"});
  ExpectLogged({"TLS: TlsClientCrl runs out at its next update " + UtcText(in_three_days)});
  ClientRun check = Ctl({"check"});
  EXPECT_EQ(check.exit, 0) << check.output;
  ClientRun metrics = Ctl({"metrics"});
  EXPECT_EQ(SampleValue(metrics.output, "vtserver_tls_client_crl_next_update_seconds"),
            static_cast<double>(in_three_days))
      << metrics.output;
  EXPECT_EQ(SampleValue(metrics.output, "vtserver_tls_listening"), 1.0) << metrics.output;
  EXPECT_NEAR(SampleValue(metrics.output, "vtserver_tls_certificate_expiry_seconds").value_or(0),
              static_cast<double>(std::time(nullptr) + 86400), 120)
      << metrics.output;

  write_crl(1'600'000'000);
  ClientRun reload = Ctl({"reload"});
  ASSERT_EQ(reload.exit, 0) << reload.output;
  ExpectLogged({"TLS: TlsClientCrl is past its next update (2020-09-13T12:26:40Z)"});
  EXPECT_EQ(serial_with(other).exit, 2);
  ExpectHandshakeFailures({"revocation_list_past_its_next_update"});
  check = Ctl({"check"});
  EXPECT_EQ(check.exit, 1) << check.output;
  EXPECT_NE(check.output.find("degraded: listening on"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("TlsClientCrl is past its next update"), std::string::npos)
      << check.output;
}

// A handshake from a client that offers `max_version` at most; true when it
// completes.
bool HandshakeWith(uint16_t port, const std::string& ca_file, int max_version) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(context, max_version);
  SSL_CTX_load_verify_locations(context, ca_file.c_str(), nullptr);
  LoopbackClient client(port);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, client.fd());
  const bool done = SSL_connect(ssl) == 1;
  SSL_free(ssl);
  SSL_CTX_free(context);
  return done;
}

TEST_F(E2eTlsTest, HostilePeersOnTheTlsPortAreClosedAndOthersServed) {
  StartRig(false);
  if (HasFatalFailure() || IsSkipped()) return;
  const uint16_t port = rig_->tls_port();
  EXPECT_TRUE(HandshakeWith(port, pki_.ca.cert_file, TLS1_3_VERSION));
  EXPECT_FALSE(HandshakeWith(port, pki_.ca.cert_file, TLS1_2_VERSION));

  // A clear frame where a ClientHello belongs: no answer, the connection closed.
  LoopbackClient plaintext(port);
  ASSERT_TRUE(plaintext.Send(BuildFrame(110)));
  EXPECT_TRUE(plaintext.WaitClosed(milliseconds(5000)));

  // A record header of a handshake followed by random bytes.
  std::mt19937 random(21);
  std::vector<uint8_t> hello = {0x16, 0x03, 0x01, 0x01, 0x00};
  for (int i = 0; i < 256; ++i) hello.push_back(static_cast<uint8_t>(random()));
  LoopbackClient garbage(port);
  ASSERT_TRUE(garbage.Send(hello));
  EXPECT_TRUE(garbage.WaitClosed(milliseconds(5000)));

  ClientRun after = Vtclient({"--ca", pki_.ca.cert_file, "login", "tls", kRigId, ",", "serial"});
  EXPECT_EQ(after.exit, 0) << after.output;
  ExpectHandshakeFailures({"tls_version_refused", "not_tls"});
}

}  // namespace
}  // namespace vt::test
