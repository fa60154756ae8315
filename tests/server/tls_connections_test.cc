// The TLS port in process, with the hand-moved clock: a handshake left half
// done is closed at its 10 s deadline while others are served, frames that
// share one record are all answered, a flood of handshakes stays within the
// cap on connections without a session, TlsOnly turns the clear port away
// from all but GuardExempt networks, a key file others may read keeps the
// port closed, a reload serves new files to new handshakes only, and the
// login guard counts a client certificate apart from its address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings_catalogue.h"
#include "tests/support/free_port.h"
#include "tests/support/server_fixture.h"
#include "tests/support/test_certificates.h"

namespace vt::test {
namespace {

// A TLS client over loopback (127.0.0.1, or ::1) whose every wait turns the
// server's loop.
class PumpedTlsClient {
 public:
  PumpedTlsClient(uint16_t port, const std::string& ca_file,
                  const CertificateAndKey* certificate = nullptr, bool ipv6 = false) {
    if (ipv6) {
      socket_.ConnectIpv6(port);
    } else {
      socket_.Connect(port);
    }
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    if (certificate != nullptr) {
      SSL_CTX_use_certificate_file(context_, certificate->cert_file.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(context_, certificate->key_file.c_str(), SSL_FILETYPE_PEM);
    }
    ssl_ = SSL_new(context_);
    fcntl(socket_.fd(), F_SETFL, O_NONBLOCK);
    SSL_set_fd(ssl_, socket_.fd());
  }
  ~PumpedTlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
  }

  bool connected() const { return socket_.connected(); }
  bool Handshake(const std::function<void()>& pump) {
    return Until([&] { return SSL_connect(ssl_); }, pump) == 1;
  }
  // The common name of the certificate the server presented.
  std::string ServerName() const {
    X509* cert = SSL_get0_peer_certificate(ssl_);
    if (cert == nullptr) return {};
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    return name;
  }
  bool Send(const std::vector<uint8_t>& bytes, const std::function<void()>& pump) {
    return Until([&] { return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())); },
                 pump) == static_cast<int>(bytes.size());
  }
  // One whole answer frame; nothing when the stream ends or time runs out.
  std::optional<FrameBuffer> ReadFrame(const std::function<void()>& pump) {
    std::vector<uint8_t> bytes(kFirstReadSize);
    if (!ReadExact(bytes.data(), kFirstReadSize, pump)) return std::nullopt;
    FrameBuffer head{};
    std::copy(bytes.begin(), bytes.end(), head.begin());
    size_t size = 0;
    if (CheckFrameHead(head, kFirstReadSize, &size) != FrameError::kNone) return std::nullopt;
    bytes.resize(size);
    if (!ReadExact(bytes.data() + kFirstReadSize, size - kFirstReadSize, pump)) return std::nullopt;
    return OpenReceived(bytes);
  }

 private:
  int Until(const std::function<int()>& step, const std::function<void()>& pump) {
    auto deadline = steady_clock::now() + milliseconds(5000);
    for (;;) {
      int rc = step();
      if (rc > 0) return rc;
      int error = SSL_get_error(ssl_, rc);
      if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
          steady_clock::now() > deadline) {
        return rc;
      }
      pump();
    }
  }
  bool ReadExact(uint8_t* out, size_t size, const std::function<void()>& pump) {
    size_t done = 0;
    while (done < size) {
      int got =
          Until([&] { return SSL_read(ssl_, out + done, static_cast<int>(size - done)); }, pump);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  LoopbackClient socket_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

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

class TlsConnectionsTest : public ServerTest {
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
