// Fuzzes the TLS port's path from records to frames: records a client sends
// inside an established TLS session, of any content type and length the
// input says, sealed under the session's keys (or put on the wire as they
// are), are read by the server's TlsSession and its frame reader exactly as
// the session server reads them; and raw bytes are put before a fresh
// session's handshake. The two ends meet over a socket pair in this process;
// a session is kept from one input to the next until the server ends it, and
// the handshake is made once: its keys start every session after (a session
// ended costs no new handshake). A broken invariant aborts:
//   - a frame taken whole has a length of 32..288 and nothing but zeros in
//     the buffer from its length on;
//   - reading what was sent ends (no read loop without progress);
//   - a session the server ends says why;
//   - a failed handshake names its reason.
//
// Input: byte 0 selects: even, the rest is records, each its inner content
// type (255: the bytes go raw onto the wire), its length (two bytes, high
// first) and its bytes (the last one shorter); odd, the rest goes raw onto
// the wire of a session before its handshake.
#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "server/tls_records.h"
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

// The one handshake's suite and secrets.
struct Keys {
  uint16_t suite = 0;
  TrafficSecrets secrets;
};

const Keys& HandshakeKeys() {
  static const Keys keys = [] {
    Link link(ServerContext(), ClientContext());
    Check(link.Establish(), "the handshake over the socket pair");
    Keys made;
    made.secrets = link.client_secrets;
    link.TakeClientOver();
    made.suite = link.suite;
    return made;
  }();
  return keys;
}

// The server's end and a client of records of our own, which can send
// anything at all, keyed as the handshake keyed its session.
struct Session {
  std::unique_ptr<ClientConnection> server;
  std::unique_ptr<TlsRecords> peer;
  int client_fd = -1;

  Session() {
    const Keys& keys = HandshakeKeys();
    int fds[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0,
          "a socket pair");
    server = std::make_unique<ClientConnection>(Socket(fds[0]), IpAddress::FromIpv4(0x7f000001), 1);
    server->BeginTls(
        std::make_unique<TlsSession>(TlsRecords::Start(keys.suite, keys.secrets), fds[0]));
    peer = TlsRecords::Start(keys.suite, Link::Swapped(keys.secrets));
    client_fd = fds[1];
    Check(server->tls()->established() && peer != nullptr, "the records start");
  }
  ~Session() { close(client_fd); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// Whatever the server sent back (alerts, key updates) is read and dropped,
// so that its answers never fill the socket pair.
void Drain(int fd) {
  uint8_t sink[4096];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

// Whether the server has ended the stream (the client's close notice, or a
// record refused): the session server closes the connection then, and reads
// nothing more from it.
bool Ended(ClientConnection& server) {
  int error = 0;
  uint8_t byte;
  const bool ended = server.Receive(&byte, 1, &error) == 0 || error != EAGAIN;
  if (ended && error != 0) Check(server.tls()->closed_why() != nullptr, "an end says why");
  return ended;
}

void SendRecords(const uint8_t* data, size_t size) {
  static std::unique_ptr<Session> session;
  if (!session) session = std::make_unique<Session>();
  Session& link = *session;
  bool cut = false;  // the client put a record in part: nothing may follow it
  for (size_t at = 0, raw_sent = 0, stalls = 0; at + 3 <= size && !cut;) {
    const uint8_t type = data[at];
    const size_t length = std::min<size_t>({static_cast<size_t>(data[at + 1]) << 8 | data[at + 2],
                                            size - at - 3, TlsRecords::kMaxInner});
    const uint8_t* bytes = data + at + 3;
    bool put = false;
    if (type == 255) {
      const ssize_t n = write(link.client_fd, bytes + raw_sent, length - raw_sent);
      if (n > 0) raw_sent += static_cast<size_t>(n);
      put = raw_sent == length;
    } else {
      int error = 0;
      put = link.peer->SendRecord(link.client_fd, type, bytes, length, &error);
      cut = !put && error != EAGAIN;
    }
    if (!put) {
      // The socket pair is full: let the server read, then go on.
      Check(++stalls < 1000, "the server reads what fills the socket pair");
      ReadAll(*link.server);
      Drain(link.client_fd);
      if (Ended(*link.server)) break;
      continue;
    }
    at += 3 + length;
    raw_sent = 0;
  }
  ReadAll(*link.server);
  Drain(link.client_fd);
  // A frame left half gathered would be ended by its deadline.
  link.server->EndGather();
  if (cut || Ended(*link.server) || !link.server->open()) session.reset();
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
