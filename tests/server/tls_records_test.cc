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

  static std::string ClientReads(SSL* client) {
    char buffer[256];
    const int n = SSL_read(client, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

  TempDir folder;
  TestPki pki{folder.path()};
  std::unique_ptr<TlsContext> context;
  SSL_CTX* client_context = nullptr;
};

class TlsSuitesTest : public TlsRecordsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TlsSuitesTest, BytesGoBothWaysThroughKeyUpdatesAndBothCloseNotices) {
  ASSERT_EQ(SSL_CTX_set_ciphersuites(client_context, GetParam()), 1);
  TlsPair pair(*context, client_context);
  ASSERT_TRUE(pair.Establish());
  EXPECT_STREQ(SSL_CIPHER_standard_name(SSL_get_current_cipher(pair.client)), GetParam());
  // The key updates the server sends, as the client sees them come.
  int updates_seen = 0;
  SSL_set_msg_callback_arg(pair.client, &updates_seen);
  SSL_set_msg_callback(pair.client, [](int write, int, int type, const void* message, size_t size,
                                       SSL*, void* seen) {
    if (write == 0 && type == SSL3_RT_HANDSHAKE && size > 0 &&
        static_cast<const uint8_t*>(message)[0] == SSL3_MT_KEY_UPDATE) {
      ++*static_cast<int*>(seen);
    }
  });

  // No update, one the server must answer with its own, one it need not.
  const int updates[] = {-1, SSL_KEY_UPDATE_REQUESTED, SSL_KEY_UPDATE_NOT_REQUESTED,
                         SSL_KEY_UPDATE_REQUESTED};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    if (updates[round] >= 0) {
      ASSERT_EQ(SSL_key_update(pair.client, updates[round]), 1);
    }
    const std::string request = "request " + std::to_string(round) + std::string(200, 'r');
    ASSERT_EQ(SSL_write(pair.client, request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    EXPECT_EQ(ServerReads(pair), request);
    const std::string answer = "answer " + std::to_string(round);
    ASSERT_TRUE(ServerSends(pair, answer));
    EXPECT_EQ(ClientReads(pair.client), answer);
  }
  EXPECT_EQ(updates_seen, 2);  // one for each the client asked for

  ASSERT_EQ(SSL_shutdown(pair.client), 0);  // ours sent, the server's still to come
  int end = -1;
  EXPECT_EQ(ServerReads(pair, &end), "");
  EXPECT_EQ(end, 0);
  EXPECT_EQ(pair.server->tls()->closed_why(), nullptr);
  pair.server->Close(false);
  char byte;
  EXPECT_EQ(SSL_read(pair.client, &byte, 1), 0);
  EXPECT_EQ(SSL_get_error(pair.client, 0), SSL_ERROR_ZERO_RETURN);
}

INSTANTIATE_TEST_SUITE_P(EverySuite, TlsSuitesTest,
                         ::testing::Values("TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256",
                                           "TLS_AES_128_GCM_SHA256"));

// A GnuTLS client over the socket pair's client end, limited to one suite.
class GnutlsClient {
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
    // The key updates the server sends, as the client sees them come.
    gnutls_session_set_ptr(session_, &updates_seen_);
    gnutls_handshake_set_hook_function(
        session_, GNUTLS_HANDSHAKE_KEY_UPDATE, GNUTLS_HOOK_POST,
        [](gnutls_session_t session, unsigned, unsigned, unsigned incoming, const gnutls_datum_t*) {
          if (incoming != 0) ++*static_cast<int*>(gnutls_session_get_ptr(session));
          return 0;
        });
  }
  ~GnutlsClient() {
    gnutls_deinit(session_);
    gnutls_certificate_free_credentials(credentials_);
  }
  GnutlsClient(const GnutlsClient&) = delete;
  GnutlsClient& operator=(const GnutlsClient&) = delete;

  gnutls_session_t get() const { return session_; }
  int updates_seen() const { return updates_seen_; }
  // What one read gives once the bytes are there (the socket pair holds
  // them already): the text, or empty at the end of the stream.
  std::string Read() {
    char buffer[256];
    for (int tries = 0; tries < 100; ++tries) {
      const ssize_t n = gnutls_record_recv(session_, buffer, sizeof buffer);
      if (n >= 0) return std::string(buffer, static_cast<size_t>(n));
      if (n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED) {
        ADD_FAILURE() << gnutls_strerror(static_cast<int>(n));
        return {};
      }
    }
    ADD_FAILURE() << "nothing to read";
    return {};
  }

 private:
  gnutls_certificate_credentials_t credentials_ = nullptr;
  gnutls_session_t session_ = nullptr;
  int updates_seen_ = 0;
};

class GnutlsSuitesTest : public TlsRecordsTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(GnutlsSuitesTest, BytesGoBothWaysThroughKeyUpdatesAndBothCloseNotices) {
  TlsPair pair(*context, client_context);  // its libssl client stays unused
  GnutlsClient client(pair.client_fd, pki.ca.cert_file, GetParam());
  bool done = false;
  for (int turn = 0; turn < 100 && !done; ++turn) {
    const int rc = gnutls_handshake(client.get());
    ASSERT_TRUE(rc == 0 || rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED)
        << gnutls_strerror(rc);
    const HandshakeStep step = pair.server->tls()->Handshake();
    ASSERT_NE(step, HandshakeStep::kFailed) << pair.server->tls()->failure();
    done = rc == 0 && step == HandshakeStep::kDone;
  }
  ASSERT_TRUE(done);
  EXPECT_STREQ(gnutls_cipher_get_name(gnutls_cipher_get(client.get())), GetParam());

  // No update, one the server must answer with its own, one it need not.
  const int updates[] = {-1, GNUTLS_KU_PEER, 0, GNUTLS_KU_PEER};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    if (updates[round] >= 0) {
      ASSERT_EQ(gnutls_session_key_update(client.get(), static_cast<unsigned>(updates[round])), 0);
    }
    const std::string request = "request " + std::to_string(round) + std::string(200, 'g');
    ASSERT_EQ(gnutls_record_send(client.get(), request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    EXPECT_EQ(ServerReads(pair), request);
    const std::string answer = "answer " + std::to_string(round);
    ASSERT_TRUE(ServerSends(pair, answer));
    EXPECT_EQ(client.Read(), answer);
  }
  EXPECT_EQ(client.updates_seen(), 2);

  ASSERT_EQ(gnutls_bye(client.get(), GNUTLS_SHUT_WR), 0);
  int end = -1;
  EXPECT_EQ(ServerReads(pair, &end), "");
  EXPECT_EQ(end, 0);
  pair.server->Close(false);
  EXPECT_EQ(client.Read(), "");
}

INSTANTIATE_TEST_SUITE_P(EverySuite, GnutlsSuitesTest,
                         ::testing::Values("AES-256-GCM", "CHACHA20-POLY1305", "AES-128-GCM"));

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
