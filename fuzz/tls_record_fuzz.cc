// Fuzzes the TLS port's path from records to frames: bytes a client sends
// inside an established TLS session, cut into records as the input says, are
// read by the server's TlsSession and its frame reader exactly as the session
// server reads them; and raw bytes are put before a fresh session's handshake.
// The two ends meet over a socket pair in this process; the handshake is made
// once and the session kept from one input to the next. A broken invariant
// aborts:
//   - a frame taken whole has a length of 32..288 and nothing but zeros in
//     the buffer from its length on;
//   - reading what was sent ends (no read loop without progress);
//   - a failed handshake names its reason.
//
// Input: byte 0 selects: even, the rest is the plaintext of records of
// 1 + byte 1 bytes each (the last one shorter); odd, the rest goes raw onto
// the wire of a session before its handshake.
#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/byte_order.h"
#include "server/client_connection.h"
#include "server/frame_io.h"
#include "server/tls_context.h"
#include "server/tls_session.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_pair.h"

namespace vt {
namespace {

constexpr int kMaxReads = 20000;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// The server's certificate and key, made once into a folder of our own.
const TlsContext& ServerContext() {
  static std::unique_ptr<TlsContext> context = [] {
    char folder[] = "/tmp/tls_record_fuzz.XXXXXX";
    Check(mkdtemp(folder) != nullptr, "a folder for the certificate");
    test::CertificateAndKey server =
        test::MakeCertificate(folder, "server", test::Spec("fuzz.test"));
    std::string error;
    TlsFiles files;
    files.certificate = server.cert_file;
    files.private_key = server.key_file;
    std::unique_ptr<TlsContext> loaded = TlsContext::Load(files, &error);
    unlink(server.cert_file.c_str());
    unlink(server.key_file.c_str());
    rmdir(folder);
    Check(loaded != nullptr, "the server's TLS context loads");
    return loaded;
  }();
  return *context;
}

SSL_CTX* ClientContext() {
  static SSL_CTX* context = [] {
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
    return made;
  }();
  return context;
}

using Link = test::TlsPair;

bool Readable(int fd) {
  pollfd watch{fd, POLLIN, 0};
  return poll(&watch, 1, 0) == 1;
}

// Reads as the server's loop does, while the descriptor is readable or TLS
// holds deciphered bytes: every result checked.
void ReadAll(ClientConnection& connection) {
  FrameBuffer frame{};
  for (int reads = 0; connection.has_buffered() || Readable(connection.fd()); ++reads) {
    Check(reads < kMaxReads, "reading what was sent ends");
    const ReceiveResult result = ReceiveFrame(frame, connection);
    if (result.status == ReceiveStatus::kClosed) return;
    if (result.status != ReceiveStatus::kFrame) continue;
    const uint32_t length = LoadLe32(frame.data() + kLengthOffset);
    Check(length >= kMinFrameLength && length <= kMaxFrameLength, "a frame's length");
    for (size_t i = length; i < frame.size(); ++i) Check(frame[i] == 0, "zeros past the length");
  }
}

void SendRecords(const uint8_t* data, size_t size) {
  static std::unique_ptr<Link> link;
  if (!link) {
    link = std::make_unique<Link>(ServerContext(), ClientContext());
    Check(link->Establish(), "the handshake over the socket pair");
  }
  if (size == 0) return;
  const size_t record = 1 + data[0];
  ++data;
  --size;
  for (size_t sent = 0, stalls = 0; sent < size;) {
    const size_t piece = std::min(record, size - sent);
    size_t put = 0;
    if (SSL_write_ex(link->client, data + sent, piece, &put) != 1) {
      // The socket pair is full: let the server read, then go on.
      Check(++stalls < 1000, "the server reads what fills the socket pair");
      ReadAll(*link->server);
      continue;
    }
    sent += put;
  }
  ReadAll(*link->server);
  // A frame left half gathered would be ended by its deadline.
  link->server->EndGather();
  if (!link->server->open()) link.reset();
}

void SendRaw(const uint8_t* data, size_t size) {
  Link link(ServerContext(), ClientContext());
  if (size > 0 && write(link.client_fd, data, size) < 0) return;
  shutdown(link.client_fd, SHUT_WR);
  for (int turn = 0; turn < 4; ++turn) {
    const HandshakeStep step = link.server->tls()->Handshake();
    if (step == HandshakeStep::kFailed) {
      Check(!link.server->tls()->failure().empty(), "a failed handshake names its reason");
      return;
    }
    if (step == HandshakeStep::kDone) return;
  }
}

}  // namespace
}  // namespace vt

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    vt::SendRecords(data + 1, size - 1);
  } else {
    vt::SendRaw(data + 1, size - 1);
  }
  return 0;
}
