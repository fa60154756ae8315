// A TLS 1.3 session's records once its handshake is done: application data
// protected with the traffic keys the handshake agreed, alerts, and the
// peer's key updates, read from and written to the connection's descriptor.
//
// libssl makes the handshake; then its session object (over 13 kB, kept as
// long as the connection lives) is let go and this takes the connection on
// with a few hundred bytes: what an idle session holds is its keys and
// sequence numbers. The cipher contexts are the thread's own, keyed anew for
// each record, and a record's bytes are held only while it is read.
//
// Reads take exactly what one record needs (its header, then its body), as
// libssl does without read-ahead, so the descriptor still tells when the
// next record is there. A write puts each record whole or fails the session:
// a record cut short cannot be finished later.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

struct evp_cipher_st;

namespace vt {

// The two application traffic secrets as the handshake derives them, taken
// from libssl's key log lines (never written anywhere) while it runs.
struct TrafficSecrets {
  static constexpr size_t kMaxSize = 48;
  uint8_t client[kMaxSize] = {};
  uint8_t server[kMaxSize] = {};
  size_t client_size = 0;
  size_t server_size = 0;

  ~TrafficSecrets();
  // Keeps the secret a key log line carries, when it is one of the two.
  void Take(std::string_view line);
};

struct TlsSuite;

class TlsRecords {
 public:
  // The cipher suites the records are protected with, as libssl's
  // ciphersuites setting names them: the handshake offers no other.
  static const char* SuiteNames();

  // Takes the session on after its handshake; nothing when the suite (its
  // two-byte code) is not one of SuiteNames() or a secret's size is wrong.
  static std::unique_ptr<TlsRecords> Start(uint16_t suite, const TrafficSecrets& secrets);
  ~TlsRecords();
  TlsRecords(const TlsRecords&) = delete;
  TlsRecords& operator=(const TlsRecords&) = delete;

  // As recv on a non-blocking socket: bytes, 0 at the peer's close notice,
  // -1 with *error EAGAIN while a record is incomplete, or with EPROTO when
  // the stream cannot go on (closed_why() says why).
  ssize_t Receive(int fd, uint8_t* out, size_t size, int* error);
  // Puts `size` bytes in records; the count taken, or 0 with *error set
  // when a record could not be put whole (the session is then over).
  ssize_t Send(int fd, const uint8_t* data, size_t size, int* error);
  // Deciphered bytes not yet read.
  bool Buffered() const { return plain_begin_ < plain_end_; }
  // One record of any content type (23: application data, 21: an alert,
  // 22: a handshake message), of at most kMaxInner bytes; false, with *error
  // set, when it was not put whole. What this sends of its own goes through
  // it; a peer made in a test sends what the server must refuse.
  static constexpr size_t kMaxInner = 16384 + 256 - 17;
  bool SendRecord(int fd, uint8_t type, const uint8_t* data, size_t size, int* error);
  // The close notice, if the socket takes it now.
  void SendCloseNotify(int fd);
  const char* closed_why() const { return closed_why_; }
  // The description of the alert that ended the stream from the peer's side
  // (0: close notice, or none came).
  uint8_t peer_alert() const { return peer_alert_; }

 private:
  // One direction's keys; the secret stays for the next key update.
  struct Direction {
    uint8_t secret[TrafficSecrets::kMaxSize] = {};
    uint8_t key[32] = {};
    uint8_t iv[12] = {};
    uint64_t sequence = 0;
  };

  TlsRecords() = default;
  bool Derive(Direction& direction, const uint8_t* secret);
  bool Update(Direction& direction);
  // Reads the rest of the current record; false while it is incomplete.
  bool ReadRecord(int fd, int* error, ssize_t* result);
  // Opens the record in body_: its content type, or the alert that refuses
  // it, negated.
  int Open();
  // Acts on a deciphered record that is not application data: 1 to read
  // on, 0 at the close notice, -1 when the session is over.
  ssize_t Control(int fd, int type, int* error);
  ssize_t Fail(int fd, uint8_t alert, const char* why, int* error);
  void DropRecord();

  const TlsSuite* suite_ = nullptr;
  const evp_cipher_st* cipher_ = nullptr;  // the suite's, fetched once
  Direction read_;
  Direction write_;
  uint8_t header_[5] = {};
  size_t header_have_ = 0;
  std::unique_ptr<uint8_t[]> body_;  // the record being read, then its plaintext
  size_t body_size_ = 0;
  size_t body_have_ = 0;
  size_t plain_begin_ = 0;
  size_t plain_end_ = 0;
  bool closed_ = false;  // the peer's close notice came
  bool broken_ = false;  // a record refused: nothing more is read or sent
  bool cut_ = false;     // a record put in part: nothing more may follow it
  const char* closed_why_ = nullptr;
  uint8_t peer_alert_ = 0;
};

}  // namespace vt
