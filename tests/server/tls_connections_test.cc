// The TLS port in process, with the hand-moved clock: a handshake left half
// done is closed at its 10 s deadline while others are served, frames that
// share one record are all answered, a flood of handshakes stays within the
// cap on connections without a session, TlsOnly turns the clear port away
// from all but GuardExempt networks, a key file others may read keeps the
// port closed and so does a TlsPort on the clear port, a reload serves new
// files to new handshakes only, and the login guard counts a client
// certificate apart from its address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "operator/degraded_reasons.h"
#include "platform/settings_catalogue.h"
#include "tests/support/free_port.h"
#include "tests/support/tls_server_fixture.h"

namespace vt::test {
namespace {

// The first flight of a TLS 1.3 client, as bytes.
std::vector<uint8_t> ClientHello() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_connect(ssl);
  char* data = nullptr;
  long size = BIO_get_mem_data(out, &data);
  std::vector<uint8_t> hello(data, data + size);
  SSL_free(ssl);
  SSL_CTX_free(context);
  return hello;
}

using TlsConnectionsTest = TlsServerTest;

TEST_F(TlsConnectionsTest, HalfAHandshakeIsClosedAtTheDeadlineWhileOthersAreServed) {
  StartTls();
  LoopbackClient half(tls_port);
  const std::vector<uint8_t> hello = ClientHello();
  ASSERT_TRUE(half.Send(hello.data(), hello.size() / 2));
  Advance(std::chrono::milliseconds(9000));
  EXPECT_TRUE(ServedOverTls());
  Settle();
  EXPECT_TRUE(half.StaysSilent(milliseconds(50)));
  Advance(std::chrono::milliseconds(1500));
  EXPECT_TRUE(half.WaitClosed(milliseconds(2000), Pumper()));
  EXPECT_EQ(server->counters().tls_handshake_failures.at("handshake timed out"), 1u);
  EXPECT_EQ(server->counters().tls_handshakes, 1u);
}

TEST_F(TlsConnectionsTest, FramesSharingOneRecordAreAllAnswered) {
  StartTls();
  PumpedTlsClient client(tls_port, pki.ca.cert_file);
  ASSERT_TRUE(client.Handshake(Pumper()));
  std::vector<uint8_t> three;
  for (uint32_t code : {100u, 111u, 109u}) {
    std::vector<uint8_t> frame = BuildFrame(code);
    three.insert(three.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(client.Send(three, Pumper()));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(client.ReadFrame(Pumper()).has_value()) << i;
  EXPECT_EQ(handler.codes, (std::vector<uint32_t>{100, 111, 109}));
}

TEST_F(TlsConnectionsTest, AThousandHandshakesAtOnceStayWithinTheCap) {
  server->set_rowless_cap(64);
  StartTls();
  const std::vector<uint8_t> hello = ClientHello();
  std::vector<LoopbackClient> flood;
  for (int i = 0; i < 1000; ++i) {
    flood.emplace_back(tls_port);
    ASSERT_TRUE(flood.back().Send(hello));
    if (i % 50 == 0) Settle();
    ASSERT_LE(server->ConnectionCount(), 65u);
  }
  Settle();
  EXPECT_LE(server->ConnectionCount(), 65u);
  EXPECT_TRUE(ServedOverTls());
}

TEST_F(TlsConnectionsTest, TlsOnlyLeavesTheClearPortToExemptNetworks) {
  StartTls(std::string(setting::kTlsOnly.name) + "=1\n");
  LoopbackClient clear(port);
  EXPECT_TRUE(clear.WaitClosed(milliseconds(2000), Pumper()));
  EXPECT_TRUE(ServedOverTls());

  server->StopServer();
  std::ofstream(settings_path, std::ios::app) << "GuardExempt=127.0.0.0/8\n";
  ASSERT_TRUE(server->StartServer());
  port = server->bound_port();
  LoggedIn();
}

// The TLS port listens where the clear one does, and moves with it on a
// reload; a TLS session open on the old address stays.
TEST_F(TlsConnectionsTest, TheTlsPortListensOnEachListenAddress) {
  StartTls("ListenAddress=[::1]\n");
  PumpedTlsClient v6(tls_port, pki.ca.cert_file, nullptr, /*ipv6=*/true);
  ASSERT_TRUE(v6.Handshake(Pumper()));
  EXPECT_TRUE(Served(v6, 100));
  EXPECT_FALSE(LoopbackClient(tls_port).connected()) << "nothing on 127.0.0.1";

  RewriteTlsSettings(pki.server.cert_file, pki.server.key_file);
  std::ofstream(settings_path, std::ios::app) << "ListenAddress=127.0.0.1\n";
  server->Reload();
  ASSERT_TRUE(server->tls_listening()) << server->tls_error();
  EXPECT_TRUE(Served(v6, 111));
  EXPECT_TRUE(ServedOverTls());
  EXPECT_FALSE(PumpedTlsClient(tls_port, pki.ca.cert_file, nullptr, true).connected());
}

TEST_F(TlsConnectionsTest, KeyFileReadableByOthersKeepsThePortClosed) {
  ASSERT_EQ(chmod(pki.server.key_file.c_str(), 0644), 0);
  WriteTlsSettings();
  Start();
  EXPECT_FALSE(server->tls_listening());
  EXPECT_NE(server->tls_error().find("readable by others"), std::string::npos)
      << server->tls_error();
  EXPECT_EQ(host.Count(ServerEvent::Kind::kTlsFailed), 1);
  LoggedIn();  // the clear port serves as before
}

// A TlsPort on the clear port: the clear port serves, the TLS port stays
// closed and says why, once, at a start and at a reload that moves it there.
TEST_F(TlsConnectionsTest, ATlsPortOnTheClearPortStaysClosed) {
  const uint16_t shared = FreePort();
  const std::string clash =
      "TlsPort " + std::to_string(shared) + " is the clear port (Port) at 127.0.0.1";
  auto write = [&](uint16_t tls) {
    std::ofstream(settings_path, std::ios::trunc)
        << "Port=" << shared << "\nListenAddress=127.0.0.1\n"
        << setting::kTlsPort.name << "=" << tls << "\n"
        << setting::kTlsCertificate.name << "=" << pki.server.cert_file << "\n"
        << setting::kTlsPrivateKey.name << "=" << pki.server.key_file << "\n";
  };
  write(shared);
  Start();
  EXPECT_EQ(port, shared);
  EXPECT_FALSE(server->tls_listening());
  EXPECT_EQ(server->tls_error(), clash);
  EXPECT_EQ(host.Count(ServerEvent::Kind::kTlsFailed), 1);
  EXPECT_EQ(DegradedReasons(*server), std::vector<std::string>{"TLS port not open: " + clash});
  LoggedIn();  // the clear port serves as before

  // Open elsewhere, then moved onto the clear port by a reload: closed.
  tls_port = FreePort();
  write(tls_port);
  server->Reload();
  ASSERT_TRUE(server->tls_listening()) << server->tls_error();
  EXPECT_TRUE(ServedOverTls());
  write(shared);
  EXPECT_NE(server->Reload().find(clash), std::string::npos);
  EXPECT_FALSE(server->tls_listening());
  EXPECT_EQ(server->tls_error(), clash);
  EXPECT_EQ(host.Count(ServerEvent::Kind::kTlsFailed), 2);
  EXPECT_TRUE(server->listening());
  Settle();  // the clients gone above leave their rows first
  LoggedIn();
}

TEST_F(TlsConnectionsTest, AReloadServesNewFilesToNewHandshakesAndKeepsOpenSessions) {
  StartTls();
  PumpedTlsClient open(tls_port, pki.ca.cert_file);
  ASSERT_TRUE(open.Handshake(Pumper()));
  ASSERT_TRUE(Served(open, 100));
  EXPECT_EQ(open.ServerName(), "vtserver.test");

  const CertificateAndKey renewed =
      MakeCertificate(certs.path(), "renewed",
                      Spec("vtserver.renewed", false, -3600, 86400, "IP:127.0.0.1"), &pki.ca);
  RewriteTlsSettings(renewed.cert_file, renewed.key_file);
  EXPECT_NE(server->Reload().find("TLS files read again"), std::string::npos);
  PumpedTlsClient after(tls_port, pki.ca.cert_file);
  ASSERT_TRUE(after.Handshake(Pumper()));
  EXPECT_EQ(after.ServerName(), "vtserver.renewed");
  EXPECT_TRUE(Served(after, 100));
  EXPECT_TRUE(Served(open, 111));

  // Unusable files (a key missing, a key others may read) leave the port as it was, and say why.
  ASSERT_EQ(chmod(renewed.key_file.c_str(), 0644), 0);
  for (const std::string& key_file : {certs.path() + "/missing.key", renewed.key_file}) {
    RewriteTlsSettings(renewed.cert_file, key_file);
    const std::string what = server->Reload();
    EXPECT_NE(what.find("TLS unchanged on port " + std::to_string(tls_port)), std::string::npos)
        << what;
    PumpedTlsClient later(tls_port, pki.ca.cert_file);
    ASSERT_TRUE(later.Handshake(Pumper()));
    EXPECT_EQ(later.ServerName(), "vtserver.renewed");
  }
  std::vector<std::string> kept;
  for (const ServerEvent& event : host.events) {
    if (event.kind == ServerEvent::Kind::kTlsKept) kept.push_back(event.detail);
  }
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NE(kept[0].find("missing.key"), std::string::npos) << kept[0];
  EXPECT_NE(kept[1].find("readable by others"), std::string::npos) << kept[1];

  // TlsPort=0 closes the port; the sessions made over it stay.
  std::ofstream(settings_path, std::ios::trunc) << "Port=0\n";
  EXPECT_NE(server->Reload().find("TLS port closed"), std::string::npos);
  EXPECT_FALSE(server->tls_listening());
  EXPECT_TRUE(Served(open, 111));
  EXPECT_TRUE(Served(after, 111));
}

TEST_F(TlsConnectionsTest, TheLoginGuardCountsAClientCertificateApartFromItsAddress) {
  const CertificateAndKey second =
      MakeCertificate(certs.path(), "client-two", Spec("client-two"), &pki.ca);
  StartTls(std::string(setting::kTlsClientCa.name) + "=" + pki.ca.cert_file + "\nGuardDelay=0\n");
  // VERIFY (114) is refused by the "key"; what the guard answered each is kept.
  handler.verify_verdict = KeyVerdict::kRefused;
  std::vector<bool> may_ask;
  handler.on_frame = [&](CommandSession& session) {
    if (LoadLe32(session.frame().data() + kCodeOffset) == 114) {
      may_ask.push_back(session.MayAskKey());
    }
    return true;
  };
  PumpedTlsClient guesser(tls_port, pki.ca.cert_file, &pki.client);
  PumpedTlsClient honest(tls_port, pki.ca.cert_file, &second);
  ASSERT_TRUE(guesser.Handshake(Pumper()) && honest.Handshake(Pumper()));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Served(guesser, 114));
  ASSERT_EQ(host.Count(ServerEvent::Kind::kPenaltyStarted), 1);
  for (const ServerEvent& event : host.events) {
    if (event.kind == ServerEvent::Kind::kPenaltyStarted) {
      EXPECT_EQ(event.address.rfind("certificate ", 0), 0u) << event.address;
    }
  }
  LoopbackClient clear = LoggedIn();  // from the same address, without a certificate
  // From here the "key" gives no verdict, so the probes count for nothing.
  handler.verify_verdict = KeyVerdict::kNoVerdict;
  may_ask.clear();
  ASSERT_TRUE(Served(guesser, 114) && Served(honest, 114));
  ASSERT_TRUE(clear.Send(BuildFrame(114)));
  ASSERT_TRUE(clear.ReadFrame(milliseconds(2000), Pumper()).has_value());
  EXPECT_EQ(may_ask, (std::vector<bool>{false, true, true}));

  // GuardExempt stays by address: an exempt network's certificates are not counted.
  std::ofstream(settings_path, std::ios::app) << "GuardExempt=127.0.0.0/8\n";
  server->Reload();
  handler.verify_verdict = KeyVerdict::kRefused;
  PumpedTlsClient exempt(tls_port, pki.ca.cert_file, &second);
  ASSERT_TRUE(exempt.Handshake(Pumper()));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Served(exempt, 114));
  EXPECT_EQ(host.Count(ServerEvent::Kind::kPenaltyStarted), 1);
}

}  // namespace
}  // namespace vt::test
