// The TLS port's records after the handshake: against libssl's client and
// GnuTLS's, each suite carries bytes both ways, through key updates the
// client asks for or not, and the close notices of both sides end the
// stream; a record
// that comes a byte at a time is read when whole; and what a client must
// not send (made by a client of records of our own, which can send
// anything) ends the session, answered with the alert that names it.
#include "server/tls_records.h"

#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_pair.h"

namespace vt::test {
namespace {

class TlsRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TlsFiles files;
    files.certificate = pki.server.cert_file;
    files.private_key = pki.server.key_file;
    std::string error;
    context = TlsContext::Load(files, &error);
    ASSERT_NE(context, nullptr) << error;
    client_context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(client_context, pki.ca.cert_file.c_str(), nullptr);
    SSL_CTX_set_verify(client_context, SSL_VERIFY_PEER, nullptr);
  }
  void TearDown() override { SSL_CTX_free(client_context); }

  // What the server reads until the socket has no more; `end` says how the
  // reading stopped (EAGAIN, EPROTO, or 0 at the end of the stream).
  static std::string ServerReads(TlsPair& pair, int* end) {
    std::string read;
    uint8_t buffer[64];  // smaller than a record: the rest waits in the session
    for (;;) {
      int error = 0;
      const ssize_t n = pair.server->Receive(buffer, sizeof buffer, &error);
      if (n <= 0) {
        *end = n == 0 ? 0 : error;
        return read;
      }
      read.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    }
  }
  static std::string ServerReads(TlsPair& pair) {
    int end = 0;
    std::string read = ServerReads(pair, &end);
    EXPECT_EQ(end, EAGAIN);
    return read;
  }

  static bool ServerSends(TlsPair& pair, const std::string& text) {
    int error = 0;
    return pair.server->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &error) ==
           static_cast<ssize_t>(text.size());
  }

  TempDir folder;
  TestPki pki{folder.path()};
  std::unique_ptr<TlsContext> context;
  SSL_CTX* client_context = nullptr;
};

// A TLS client the records are spoken with: libssl's or GnuTLS's, over the
// socket pair's client end, limited to one suite.
class TestClient {
 public:
  virtual ~TestClient() = default;
  // One step of the handshake: 1 done, 0 more to come, -1 failed.
  virtual int Handshake() = 0;
  // The suite agreed, as this client names it.
  virtual std::string Suite() const = 0;
  // Sends a key update, asking the server for its own or not.
  virtual bool UpdateKeys(bool ask_peer) = 0;
  virtual bool Write(const std::string& text) = 0;
  // What one read gives once the bytes are there (the socket pair holds
  // them already); empty when there is none.
  virtual std::string Read() = 0;
  // Whether a read now meets the server's close notice.
  virtual bool ReadsCloseNotice() = 0;
  virtual bool SendCloseNotice() = 0;
  // The key updates the server sent, as the client saw them come.
  int updates_seen = 0;
};

class LibsslClient final : public TestClient {
 public:
  LibsslClient(SSL* ssl, const char* suite) : ssl_(ssl) {
    SSL_set_ciphersuites(ssl_, suite);
    SSL_set_msg_callback_arg(ssl_, &updates_seen);
    SSL_set_msg_callback(
        ssl_, [](int write, int, int type, const void* message, size_t size, SSL*, void* seen) {
          if (write == 0 && type == SSL3_RT_HANDSHAKE && size > 0 &&
              static_cast<const uint8_t*>(message)[0] == SSL3_MT_KEY_UPDATE) {
            ++*static_cast<int*>(seen);
          }
        });
  }
  int Handshake() override {
    const int rc = SSL_do_handshake(ssl_);
    if (rc == 1) return 1;
    const int error = SSL_get_error(ssl_, rc);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? 0 : -1;
  }
  std::string Suite() const override {
    return SSL_CIPHER_standard_name(SSL_get_current_cipher(ssl_));
  }
  bool UpdateKeys(bool ask_peer) override {
    return SSL_key_update(ssl_,
                          ask_peer ? SSL_KEY_UPDATE_REQUESTED : SSL_KEY_UPDATE_NOT_REQUESTED) == 1;
  }
  bool Write(const std::string& text) override {
    return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) ==
           static_cast<int>(text.size());
  }
  std::string Read() override {
    char buffer[256];
    const int n = SSL_read(ssl_, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  bool ReadsCloseNotice() override {
    char byte;
    const int n = SSL_read(ssl_, &byte, 1);
    return n == 0 && SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN;
  }
  // Ours sent, the server's still to come.
  bool SendCloseNotice() override { return SSL_shutdown(ssl_) == 0; }

 private:
  SSL* ssl_;
};

class GnutlsClient final : public TestClient {
 public:
  GnutlsClient(int fd, const std::string& ca_file, const char* cipher) {
    gnutls_certificate_allocate_credentials(&credentials_);
    gnutls_certificate_set_x509_trust_file(credentials_, ca_file.c_str(), GNUTLS_X509_FMT_PEM);
    gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
    const std::string priority =
        std::string("NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+") + cipher;
    gnutls_priority_set_direct(session_, priority.c_str(), nullptr);
    gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
    gnutls_session_set_verify_cert(session_, "vtserver.test", 0);
    gnutls_transport_set_int(session_, fd);
    gnutls_session_set_ptr(session_, &updates_seen);
    gnutls_handshake_set_hook_function(
        session_, GNUTLS_HANDSHAKE_KEY_UPDATE, GNUTLS_HOOK_POST,
        [](gnutls_session_t session, unsigned, unsigned, unsigned incoming, const gnutls_datum_t*) {
          if (incoming != 0) ++*static_cast<int*>(gnutls_session_get_ptr(session));
          return 0;
        });
  }
  ~GnutlsClient() override {
    gnutls_deinit(session_);
    gnutls_certificate_free_credentials(credentials_);
  }
  GnutlsClient(const GnutlsClient&) = delete;
  GnutlsClient& operator=(const GnutlsClient&) = delete;

  int Handshake() override {
    const int rc = gnutls_handshake(session_);
    if (rc == 0) return 1;
    if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) return 0;
    ADD_FAILURE() << gnutls_strerror(rc);
    return -1;
  }
  std::string Suite() const override { return gnutls_cipher_get_name(gnutls_cipher_get(session_)); }
  bool UpdateKeys(bool ask_peer) override {
    return gnutls_session_key_update(session_, ask_peer ? GNUTLS_KU_PEER : 0) == 0;
  }
  bool Write(const std::string& text) override {
    return gnutls_record_send(session_, text.data(), text.size()) ==
           static_cast<ssize_t>(text.size());
  }
  std::string Read() override {
    char buffer[256];
    const ssize_t n = Receive(buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  bool ReadsCloseNotice() override {
    char byte;
    return Receive(&byte, 1) == 0;  // GnuTLS's end at the close notice, and only there
  }
  bool SendCloseNotice() override { return gnutls_bye(session_, GNUTLS_SHUT_WR) == 0; }

 private:
  // gnutls_record_recv, past the key updates it handles on the way.
  ssize_t Receive(char* buffer, size_t size) {
    for (int tries = 0; tries < 100; ++tries) {
      const ssize_t n = gnutls_record_recv(session_, buffer, size);
      if (n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED) return n;
    }
    return GNUTLS_E_AGAIN;
  }

  gnutls_certificate_credentials_t credentials_ = nullptr;
  gnutls_session_t session_ = nullptr;
};

// Which client, and the suite as that client names it.
struct ClientAndSuite {
  bool gnutls;
  const char* suite;
};

class TlsSuitesTest : public TlsRecordsTest,
                      public ::testing::WithParamInterface<ClientAndSuite> {};

TEST_P(TlsSuitesTest, BytesGoBothWaysThroughKeyUpdatesAndBothCloseNotices) {
  TlsPair pair(*context, client_context);  // its libssl client, or GnuTLS's in its place
  std::unique_ptr<TestClient> client;
  if (GetParam().gnutls) {
    client = std::make_unique<GnutlsClient>(pair.client_fd, pki.ca.cert_file, GetParam().suite);
  } else {
    client = std::make_unique<LibsslClient>(pair.client, GetParam().suite);
  }
  bool done = false;
  for (int turn = 0; turn < 100 && !done; ++turn) {
    const int step = client->Handshake();
    ASSERT_NE(step, -1);
    const HandshakeStep server_step = pair.server->tls()->Handshake();
    ASSERT_NE(server_step, HandshakeStep::kFailed) << pair.server->tls()->failure();
    done = step == 1 && server_step == HandshakeStep::kDone;
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(client->Suite(), GetParam().suite);

  // No update, one the server must answer with its own, one it need not.
  enum Update { kNone, kAsking, kNotAsking };
  const Update updates[] = {kNone, kAsking, kNotAsking, kAsking};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    if (updates[round] != kNone) {
      ASSERT_TRUE(client->UpdateKeys(updates[round] == kAsking));
    }
    const std::string request = "request " + std::to_string(round) + std::string(200, 'r');
    ASSERT_TRUE(client->Write(request));
    EXPECT_EQ(ServerReads(pair), request);
    const std::string answer = "answer " + std::to_string(round);
    ASSERT_TRUE(ServerSends(pair, answer));
    EXPECT_EQ(client->Read(), answer);
  }
  EXPECT_EQ(client->updates_seen, 2);  // one for each the client asked for

  ASSERT_TRUE(client->SendCloseNotice());
  int end = -1;
  EXPECT_EQ(ServerReads(pair, &end), "");
  EXPECT_EQ(end, 0);
  EXPECT_EQ(pair.server->tls()->closed_why(), nullptr);
  pair.server->Close(false);
  EXPECT_TRUE(client->ReadsCloseNotice());
}

INSTANTIATE_TEST_SUITE_P(EveryClientAndSuite, TlsSuitesTest,
                         ::testing::Values(ClientAndSuite{false, "TLS_AES_256_GCM_SHA384"},
                                           ClientAndSuite{false, "TLS_CHACHA20_POLY1305_SHA256"},
                                           ClientAndSuite{false, "TLS_AES_128_GCM_SHA256"},
                                           ClientAndSuite{true, "AES-256-GCM"},
                                           ClientAndSuite{true, "CHACHA20-POLY1305"},
                                           ClientAndSuite{true, "AES-128-GCM"}),
                         [](const ::testing::TestParamInfo<ClientAndSuite>& each) {
                           std::string name =
                               std::string(each.param.gnutls ? "GnuTLS_" : "libssl_") +
                               each.param.suite;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// The bytes of one record as `peer` makes it, not yet sent.
std::vector<uint8_t> RecordOf(TlsRecords& peer, uint8_t type, const std::string& inner) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int error = 0;
  EXPECT_TRUE(peer.SendRecord(fds[1], type, reinterpret_cast<const uint8_t*>(inner.data()),
                              inner.size(), &error));
  std::vector<uint8_t> bytes(20000);
  const ssize_t n = read(fds[0], bytes.data(), bytes.size());
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  close(fds[0]);
  close(fds[1]);
  return bytes;
}

TEST_F(TlsRecordsTest, ARecordIsReadWhenItsLastByteComesAndPaddingOrEmptyRecordsAreSkipped) {
  TlsPair pair(*context, client_context);
  ASSERT_TRUE(pair.Establish());
  std::unique_ptr<TlsRecords> peer = pair.TakeClientOver();
  ASSERT_NE(peer, nullptr);

  const std::vector<uint8_t> record = RecordOf(*peer, 23, "a byte at a time");
  for (size_t i = 0; i + 1 < record.size(); ++i) {
    ASSERT_EQ(write(pair.client_fd, &record[i], 1), 1);
    EXPECT_EQ(ServerReads(pair), "") << i;
  }
  ASSERT_EQ(write(pair.client_fd, &record.back(), 1), 1);
  EXPECT_EQ(ServerReads(pair), "a byte at a time");

  // An empty record, a user's cancel (a warning), then data behind padding:
  // the inner type 23 sent as data, zeros after it.
  int error = 0;
  ASSERT_TRUE(peer->SendRecord(pair.client_fd, 23, nullptr, 0, &error));
  const uint8_t cancel[] = {1, 90};
  ASSERT_TRUE(peer->SendRecord(pair.client_fd, 21, cancel, sizeof cancel, &error));
  const std::string padded("padded\x17\0\0", 9);
  ASSERT_TRUE(peer->SendRecord(pair.client_fd, 0, reinterpret_cast<const uint8_t*>(padded.data()),
                               padded.size(), &error));
  EXPECT_EQ(ServerReads(pair), "padded");
}

// A record the peer seals (its inner type and bytes), unless `raw` gives
// the bytes put on the wire as they are.
struct Hostile {
  const char* what;
  uint8_t type;
  std::string inner;
  std::vector<uint8_t> raw;
  bool flip;      // one byte of the sealed record changed
  uint8_t alert;  // what the server answers; 0: nothing
};

const Hostile kHostile[] = {
    {"a byte of a record changed", 23, "data", {}, true, 20},
    {"a record longer than TLS allows", 0, "", {23, 3, 3, 0x41, 0x11}, false, 22},
    {"a plaintext longer than TLS allows", 23, std::string(16385, 'x'), {}, false, 22},
    {"a record shorter than its tag", 0, "", {23, 3, 3, 0, 5, 1, 2, 3, 4, 5}, false, 50},
    {"an alert in the clear", 0, "", {21, 3, 3, 0, 2, 2, 40}, false, 10},
    {"a change of cipher spec", 0, "", {20, 3, 3, 0, 1, 1}, false, 10},
    {"a record of another version", 0, "", {23, 3, 1, 0, 20}, false, 10},
    {"nothing but padding", 0, "", {}, false, 10},
    {"an unknown content type", 99, "x", {}, false, 10},
    {"a handshake message other than a key update",
     22,
     std::string("\x04\0\0\1\0", 5),
     {},
     false,
     10},
    {"a key update asking what none asks", 22, std::string("\x18\0\0\1\x02", 5), {}, false, 10},
    {"a key update with more behind it", 22, std::string("\x18\0\0\1\0\x17", 6), {}, false, 10},
    {"an alert of three bytes", 21, std::string("\x02\x28\0", 3), {}, false, 50},
    {"the client's own fatal alert", 21, std::string("\x02\x28", 2), {}, false, 0},
};

TEST_F(TlsRecordsTest, WhatAClientMustNotSendEndsTheSessionWithTheAlertThatNamesIt) {
  for (const Hostile& hostile : kHostile) {
    SCOPED_TRACE(hostile.what);
    TlsPair pair(*context, client_context);
    ASSERT_TRUE(pair.Establish());
    std::unique_ptr<TlsRecords> peer = pair.TakeClientOver();
    ASSERT_NE(peer, nullptr);
    std::vector<uint8_t> bytes = hostile.raw;
    if (bytes.empty()) {
      bytes = RecordOf(*peer, hostile.type, hostile.inner);
      ASSERT_FALSE(bytes.empty());
      if (hostile.flip) bytes[bytes.size() / 2] ^= 1;
    }
    ASSERT_EQ(write(pair.client_fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    int end = 0;
    EXPECT_EQ(ServerReads(pair, &end), "");
    EXPECT_EQ(end, EPROTO);
    EXPECT_STREQ(pair.server->tls()->closed_why(), "TLS record refused");
    EXPECT_FALSE(ServerSends(pair, "never"));

    uint8_t buffer[64];
    int error = 0;
    const ssize_t n = peer->Receive(pair.client_fd, buffer, sizeof buffer, &error);
    if (hostile.alert == 0) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(error, EAGAIN);  // nothing came back
    } else {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(peer->peer_alert(), hostile.alert);
    }
  }
}

}  // namespace
}  // namespace vt::test
