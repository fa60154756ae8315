/*
 * Reads and writes protected TLS 1.3 records on a descriptor that may deliver only part of what is
 * asked. Receive loops over ReadRecord, which gathers a header and body across calls, Open, which
 * deciphers the body in place, and Control, which handles what is not application data. Send cuts
 * its data into pieces for SendRecord, which alerts and key update replies go through as well.
 * Each direction has its own keys and sequence number, which must advance in step with the peer's.
 * broken_ stops Receive and Send; cut_ stops SendRecord itself.
 */
#include "server/tls_records.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/socket.h"

namespace vt {
namespace {

// Record layer figures and codes (TLS 1.3).
constexpr size_t kHeaderSize = 5;
constexpr size_t kTagSize = 16;
constexpr size_t kMaxPlaintext = 16384;
constexpr size_t kMaxCiphertext = kMaxPlaintext + 256;
constexpr uint8_t kAlert = 21;
constexpr uint8_t kHandshake = 22;
constexpr uint8_t kApplicationData = 23;
constexpr uint8_t kKeyUpdate = 24;
constexpr uint8_t kCloseNotify = 0;
constexpr uint8_t kUnexpectedMessage = 10;
constexpr uint8_t kBadRecordMac = 20;
constexpr uint8_t kRecordOverflow = 22;
constexpr uint8_t kDecodeError = 50;
constexpr uint8_t kUserCanceled = 90;
constexpr uint8_t kFatal = 2;
constexpr uint8_t kWarning = 1;
constexpr const char* kRefused = "TLS record refused";

// One cipher context per thread, keyed anew for every record.
EVP_CIPHER_CTX* ThreadCipher() {
  struct Owned {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    ~Owned() { EVP_CIPHER_CTX_free(context); }
  };
  // Made on a thread's first use and freed when the thread ends. The context is null when
  // libcrypto could not make one, which Open and SendRecord check.
  thread_local Owned owned;
  return owned.context;
}

// The per-record nonce: the IV with the sequence number folded into its end.
std::array<uint8_t, 12> Nonce(const uint8_t (&iv)[12], uint64_t sequence) {
  std::array<uint8_t, 12> nonce;
  std::memcpy(nonce.data(), iv, nonce.size());
  // The number's lowest byte goes into the nonce's last: sequence 258 (0x0102) XORs nonce[11] with
  // 2 and nonce[10] with 1. The first four bytes stay those of the IV.
  for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<uint8_t>(sequence >> (8 * i));
  return nonce;
}

}  // namespace

// --- Reading ----------------------------------------------------------------

ssize_t TlsRecords::Receive(int fd, uint8_t* out, size_t size, int* error) {
  for (;;) {
    // Plaintext left from an earlier call goes out first, so a small `out` drains one record over
    // several calls before the next is read.
    if (Buffered()) {
      const size_t count = std::min(size, plain_end_ - plain_begin_);
      std::memcpy(out, body_.get() + plain_begin_, count);
      plain_begin_ += count;
      if (plain_begin_ == plain_end_) DropRecord();
      return static_cast<ssize_t>(count);
    }
    if (closed_) return 0;
    if (broken_) {
      *error = EPROTO;
      return -1;
    }
    ssize_t result = -1;
    if (!ReadRecord(fd, error, &result)) return result;
    const int type = Open();
    if (type < 0) return Fail(fd, static_cast<uint8_t>(-type), kRefused, error);
    if (type == kApplicationData) {
      if (!Buffered()) DropRecord();  // an empty record: read on
      continue;
    }
    const ssize_t control = Control(fd, type, error);
    if (control <= 0) return control;
  }
}

bool TlsRecords::ReadRecord(int fd, int* error, ssize_t* result) {
  const auto take = [&](uint8_t* to, size_t missing) -> ssize_t {
    const ssize_t n = ReceiveSome(fd, to, missing, error);
    if (n == 0) {
      // The peer's TCP close with no TLS close: common (a client killed, a
      // laptop gone), and said so.
      broken_ = true;
      closed_why_ = "closed without a TLS close";
      *error = EPROTO;
    }
    return n;
  };
  while (header_have_ < kHeaderSize) {
    const ssize_t n = take(header_ + header_have_, kHeaderSize - header_have_);
    if (n <= 0) return false;
    header_have_ += static_cast<size_t>(n);
  }
  // A body_ already there means the header was checked in an earlier call that ran out of bytes.
  // This is why DropRecord must run before the next record is read.
  if (!body_) {
    const size_t length = static_cast<size_t>(header_[3]) << 8 | header_[4];
    if (header_[0] != kApplicationData || header_[1] != 3 || header_[2] != 3) {
      *result = Fail(fd, kUnexpectedMessage, kRefused, error);
      return false;
    }
    // Open takes the tag's 16 bytes off the size and needs at least a content type byte besides,
    // so 17 is the shortest length accepted and 16640 the longest.
    if (length > kMaxCiphertext || length <= kTagSize) {
      *result = Fail(fd, length > kMaxCiphertext ? kRecordOverflow : kDecodeError, kRefused, error);
      return false;
    }
    body_.reset(new uint8_t[length]);
    body_size_ = length;
    body_have_ = 0;
  }
  while (body_have_ < body_size_) {
    const ssize_t n = take(body_.get() + body_have_, body_size_ - body_have_);
    if (n <= 0) return false;
    body_have_ += static_cast<size_t>(n);
  }
  return true;
}

int TlsRecords::Open() {
  EVP_CIPHER_CTX* cipher = ThreadCipher();
  const std::array<uint8_t, 12> nonce = Nonce(read_.iv, read_.sequence);
  const size_t sealed = body_size_ - kTagSize;
  int n = 0;
  // The header goes in as associated data, so a changed header fails the tag too. The tag has to
  // be set before the final call, which checks it; until that returns 1 the deciphered bytes must
  // not be used.
  if (cipher == nullptr ||
      EVP_CipherInit_ex2(cipher, cipher_, read_.key, nonce.data(), 0, nullptr) != 1 ||
      EVP_CipherUpdate(cipher, nullptr, &n, header_, kHeaderSize) != 1 ||
      EVP_CipherUpdate(cipher, body_.get(), &n, body_.get(), static_cast<int>(sealed)) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_AEAD_SET_TAG, kTagSize, body_.get() + sealed) != 1 ||
      EVP_CipherFinal_ex(cipher, body_.get() + sealed, &n) != 1) {
    return -kBadRecordMac;
  }
  // The number advances only for a record that passed its tag. Clearing header_have_ makes the
  // next ReadRecord start at a header, while body_ still holds this plaintext.
  ++read_.sequence;
  header_have_ = 0;
  // The content type is the last byte that is not padding.
  size_t end = sealed;
  while (end > 0 && body_[end - 1] == 0) --end;
  if (end == 0) return -kUnexpectedMessage;
  if (end - 1 > kMaxPlaintext) return -kRecordOverflow;
  plain_begin_ = 0;
  // For a body of 40 bytes, sealed is 24; with 3 bytes of padding end is 21, the type sits at
  // index 20 and the content is bytes 0 to 19.
  plain_end_ = end - 1;
  return body_[end - 1];
}

ssize_t TlsRecords::Control(int fd, int type, int* error) {
  const uint8_t* plain = body_.get();
  const size_t size = plain_end_;
  if (type == kAlert) {
    if (size != 2) return Fail(fd, kDecodeError, kRefused, error);
    const uint8_t level = plain[0];
    const uint8_t description = plain[1];
    // Level and description are copied out first, because this frees the buffer that plain points
    // into.
    DropRecord();
    if (description == kCloseNotify) {
      closed_ = true;
      return 0;
    }
    if (description == kUserCanceled && level == kWarning) return 1;  // a close notice follows
    peer_alert_ = description;
    return Fail(fd, 0, kRefused, error);  // the peer's own alert: nothing to answer
  }
  // After the handshake the only handshake message a client may send is a
  // key update, alone in its record (the next record is under the new key).
  static constexpr uint8_t kUpdateHead[] = {kKeyUpdate, 0, 0, 1};
  if (type != kHandshake || size != sizeof kUpdateHead + 1 ||
      std::memcmp(plain, kUpdateHead, sizeof kUpdateHead) != 0 || plain[4] > 1) {
    return Fail(fd, kUnexpectedMessage, kRefused, error);
  }
  const bool requested = plain[4] == 1;
  DropRecord();
  // The key update itself came under the old keys; read_ has to move on before another record is
  // opened.
  if (!Update(read_)) return Fail(fd, 0, kRefused, error);
  if (requested) {
    // Ours goes before any more application data (our keys move on with it).
    static constexpr uint8_t kNotRequested[] = {kKeyUpdate, 0, 0, 1, 0};
    if (!SendRecord(fd, kHandshake, kNotRequested, sizeof kNotRequested, error)) {
      broken_ = true;
      closed_why_ = kRefused;
      *error = EPROTO;
      return -1;
    }
  }
  return 1;
}

void TlsRecords::DropRecord() {
  body_.reset();
  body_size_ = body_have_ = plain_begin_ = plain_end_ = 0;
}

ssize_t TlsRecords::Fail(int fd, uint8_t alert, const char* why, int* error) {
  DropRecord();
  header_have_ = 0;
  broken_ = true;
  closed_why_ = why;
  // SendRecord looks at cut_, not broken_, so the alert can still go out here. Its outcome is
  // ignored, since the session is over either way; 0 means no alert is sent.
  if (alert != 0) {
    const uint8_t fatal[] = {kFatal, alert};
    int ignored = 0;
    SendRecord(fd, kAlert, fatal, sizeof fatal, &ignored);
  }
  *error = EPROTO;
  return -1;
}

// --- Writing ----------------------------------------------------------------

ssize_t TlsRecords::Send(int fd, const uint8_t* data, size_t size, int* error) {
  if (broken_) {
    *error = EPIPE;
    return 0;
  }
  size_t taken = 0;
  while (taken < size) {
    const size_t piece = std::min(kMaxPlaintext, size - taken);
    // A failed piece ends the loop with *error set, but the pieces before it still count: 40000
    // bytes go as 16384, 16384 and 7232, and a failure at the last returns 32768.
    if (!SendRecord(fd, kApplicationData, data + taken, piece, error)) break;
    taken += piece;
  }
  return static_cast<ssize_t>(taken);
}

bool TlsRecords::SendRecord(int fd, uint8_t type, const uint8_t* data, size_t size, int* error) {
  if (cut_ || size > kMaxInner) {
    *error = EPIPE;
    return false;
  }
  // The largest size let through, 16623, makes a length of 16640 with the type byte and the tag,
  // exactly what fits behind the header.
  thread_local uint8_t record[kHeaderSize + kMaxCiphertext];
  const size_t length = size + 1 + kTagSize;
  record[0] = kApplicationData;
  record[1] = 3;
  record[2] = 3;
  record[3] = static_cast<uint8_t>(length >> 8);
  record[4] = static_cast<uint8_t>(length & 0xff);
  if (size > 0) std::memcpy(record + kHeaderSize, data, size);
  // The real type is sealed behind the content; the outer header says application data for alerts
  // and handshake messages too.
  record[kHeaderSize + size] = type;
  EVP_CIPHER_CTX* cipher = ThreadCipher();
  const std::array<uint8_t, 12> nonce = Nonce(write_.iv, write_.sequence);
  uint8_t* sealed = record + kHeaderSize;
  int n = 0;
  if (cipher == nullptr ||
      EVP_CipherInit_ex2(cipher, cipher_, write_.key, nonce.data(), 1, nullptr) != 1 ||
      EVP_CipherUpdate(cipher, nullptr, &n, record, kHeaderSize) != 1 ||
      EVP_CipherUpdate(cipher, sealed, &n, sealed, static_cast<int>(size + 1)) != 1 ||
      EVP_CipherFinal_ex(cipher, sealed + size + 1, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_AEAD_GET_TAG, kTagSize, sealed + size + 1) != 1) {
    *error = EPROTO;
    return false;
  }
  const size_t whole = kHeaderSize + length;
  const ssize_t sent = SendSome(fd, record, whole, error);
  if (sent == static_cast<ssize_t>(whole)) {
    // Counted only once the whole record is out, and before Update, which sets the number back to
    // zero for the new keys.
    ++write_.sequence;
    // Whoever sends a key update sends under the next keys from then on.
    if (type == kHandshake && size == 5 && data[0] == kKeyUpdate && !Update(write_)) {
      cut_ = true;
      *error = EPROTO;
      return false;
    }
    return true;
  }
  // Nothing sent: the record may be made again later under the same
  // number. A part sent: the stream is cut, and nothing may follow.
  if (sent > 0) {
    cut_ = true;
    *error = EPIPE;
  }
  return false;
}

void TlsRecords::SendCloseNotify(int fd) {
  if (broken_) return;
  const uint8_t notice[] = {kWarning, kCloseNotify};
  int ignored = 0;
  SendRecord(fd, kAlert, notice, sizeof notice, &ignored);
}

}  // namespace vt
