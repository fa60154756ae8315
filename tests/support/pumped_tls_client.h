// A TLS client over loopback (127.0.0.1, or ::1) for the in-process server
// tests: every wait turns the server's loop, so one thread plays both sides.
#pragma once

#include <fcntl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/loopback_client.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"
#include "tests/support/wire_frames.h"

namespace vt::test {

// Runs the client half of a TLS connection on a non-blocking socket, in the same thread as the
// server it talks to. Each OpenSSL call goes through one retry loop that calls `pump` whenever the
// call needs the peer, so the server can progress between tries. Construction only makes the TCP
// connection and prepares TLS; Handshake comes next, then Send and ReadFrame.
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
    // A server certificate that does not chain to `ca_file` makes the handshake fail.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    if (certificate != nullptr) {
      SSL_CTX_use_certificate_file(context_, certificate->cert_file.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(context_, certificate->key_file.c_str(), SSL_FILETYPE_PEM);
    }
    ssl_ = SSL_new(context_);
    // Switched only after the blocking connect, which the kernel completes from the listen backlog
    // before the server accepts.
    fcntl(socket_.fd(), F_SETFL, O_NONBLOCK);
    SSL_set_fd(ssl_, socket_.fd());
  }
  ~PumpedTlsClient() {
    // SSL_set_fd leaves the descriptor with `socket_`, which closes it after this body has run.
    SSL_free(ssl_);
    SSL_CTX_free(context_);
  }

  bool connected() const { return socket_.connected(); }
  bool Handshake(const std::function<void()>& pump) {
    return Until([&] { return SSL_connect(ssl_); }, pump) == 1;
  }
  // The common name of the certificate the server presented.
  std::string ServerName() const {
    // The certificate is borrowed from `ssl_`, so it is not freed here.
    X509* cert = SSL_get0_peer_certificate(ssl_);
    if (cert == nullptr) return {};
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    return name;
  }
  bool Send(const std::vector<uint8_t>& bytes, const std::function<void()>& pump) {
    // A retried SSL_write must get the same data again; `bytes` stays unchanged throughout.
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
    // For a 33-byte frame the remainder is 0 and ReadExact succeeds without reading.
    if (!ReadExact(bytes.data() + kFirstReadSize, size - kFirstReadSize, pump)) return std::nullopt;
    return OpenReceived(bytes);
  }

 private:
  // Returns the first positive result, or the failing one on a fatal error or after five seconds.
  // `pump` must not be empty.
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
      // Each SSL_read gets a fresh five seconds, so the limit is per piece, not per frame.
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

}  // namespace vt::test
