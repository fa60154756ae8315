/*
 * Turns each command into a request frame, exchanges it over one socket and grades what comes
 * back. A command method fills the body at its protocol offsets and calls Exchange; Send seals and
 * transmits the frame, and ReadAnswer collects the answer where the command has one. Judge then
 * compares the answer with the code and result expected of that command. The socket, timeout and
 * random generator are shared by all calls, and Connect has to succeed before an exchange can send
 * anything.
 */
#include "client/key_client.h"

#include <algorithm>
#include <array>
#include <random>

#include "platform/byte_order.h"
#include "protocol/command_codes.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_layout.h"

namespace vt {
namespace {

// Request bodies are small; the largest (WRITE) fills the frame.
using Fields = std::array<uint8_t, kMaxFrameLength - kResultOffset>;

// Two draws fill the high and low halves. The cast comes before the shift because shifting a
// 32-bit value by 32 is undefined.
uint64_t Seed() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

// How a command's answer is judged once it arrived with the expected code.
enum class Rule { kResultZero, kResultNotNegative, kAcceptedCode };

// Replies without an answer pass through untouched, so the status and outcome set by Send survive.
Reply Judge(Reply reply, int32_t expected_code, Rule rule) {
  if (!reply.answered()) return reply;
  if (rule == Rule::kAcceptedCode) {
    reply.outcome = reply.code() == expected_code ? Outcome::kAccepted : Outcome::kRefused;
    return reply;
  }
  // The result is read only after has_result() holds; an answer too short to carry one is refused.
  bool good = reply.code() == expected_code && reply.has_result() &&
              (rule == Rule::kResultZero ? reply.result() == 0 : reply.result() >= 0);
  reply.outcome = good ? Outcome::kAccepted : Outcome::kRefused;
  return reply;
}

// Offsets count from the start of the frame while the array starts at kResultOffset, hence the
// subtractions. An identifier shorter than kAccessIdSize keeps zeros behind it, because callers
// pass zeroed fields.
void PutAccess(Fields& fields, std::span<const uint8_t> id, uint16_t code) {
  StoreLe16(&fields[kAccessCodeOffset - kResultOffset], code);
  std::copy_n(id.begin(), std::min(id.size(), kAccessIdSize),
              &fields[kAccessIdOffset - kResultOffset]);
}

// Login and Verify send the same body length, up to the end of the identifier; Verify leaves the
// name's place zero.
constexpr size_t kAccessFieldsSize = kAccessIdOffset + kAccessIdSize - kResultOffset;

}  // namespace

int32_t CodeIn(Family family, int32_t legacy_code) {
  return family == Family::kCommandSet ? legacy_code + kCommandSetBase : legacy_code;
}

KeyClient::KeyClient(std::chrono::milliseconds timeout) : timeout_(timeout), random_(Seed()) {}

bool KeyClient::Connect(const std::string& host, uint16_t port, std::string* error,
                        const ClientTlsOptions& tls) {
  // One deadline covers both steps: with 5000 ms, a connect that takes 3000 leaves 2000 for the
  // handshake.
  Deadline deadline = DeadlineIn(timeout_);
  if (!socket_.Connect(host, port, deadline, error)) return false;
  return !tls.enabled || socket_.StartTls(host, tls, deadline, error);
}

Reply KeyClient::Exchange(int32_t code, std::span<const uint8_t> fields) {
  Reply reply = Send(code, fields);
  // With TLS 1.3 a server can reject the client's certificate after the client has finished its
  // handshake, so a TLS failure may first show up during an exchange.
  if (reply.status == ReplyStatus::kClosed || reply.status == ReplyStatus::kBadAnswer ||
      reply.status == ReplyStatus::kNotSent || reply.status == ReplyStatus::kNoAnswer) {
    reply.tls_failure = socket_.tls_failure();
  }
  return reply;
}

Reply KeyClient::Send(int32_t code, std::span<const uint8_t> fields) {
  Reply reply;
  if (!socket_.connected()) return reply;
  // Set ahead of the checks, so an oversized body and a failed seal both report kNotSent with the
  // connection left open.
  reply.status = ReplyStatus::kNotSent;
  if (fields.size() > kMaxFrameLength - kResultOffset) return reply;

  FrameBuffer frame{};
  // A fresh start block for each request; SealFrame draws bytes 8 and 9 itself.
  for (size_t i = kStartBlockOffset + 2; i < kStartBlockOffset + kStartBlockSize; ++i) {
    frame[i] = static_cast<uint8_t>(random_.Next());
  }
  // The length counts the head plus the body: Read's 8 bytes give 32 + 8 = 40. Length, code and
  // body must all be in place before SealFrame runs.
  StoreLeI32(&frame[kLengthOffset], static_cast<int32_t>(kResultOffset + fields.size()));
  StoreLeI32(&frame[kCodeOffset], code);
  std::copy(fields.begin(), fields.end(), &frame[kResultOffset]);
  size_t size = SealFrame(frame, random_);
  if (size == 0) return reply;

  Deadline deadline = DeadlineIn(timeout_);
  IoStatus sent = socket_.SendAll(std::span<const uint8_t>(frame.data(), size), deadline);
  if (sent != IoStatus::kOk) {
    // The connection is of no further use: a part of the frame may be out.
    socket_.Close();
    // A timeout and a socket error both become kNotSent; only a close by the peer is told apart.
    reply.status = sent == IoStatus::kClosed ? ReplyStatus::kClosed : ReplyStatus::kNotSent;
    return reply;
  }
  // A code without a row, possible through Raw, is treated as one that gets an answer.
  const CommandRow* row = FindCommandRow(code);
  switch (row != nullptr ? row->answer : AnswerRule::kResult) {
    // Accepted here means only that the whole frame was handed to the socket; the server confirms
    // nothing.
    case AnswerRule::kNone:
      reply.status = ReplyStatus::kSent;
      reply.outcome = Outcome::kAccepted;
      reply.request_sent = true;
      return reply;
    case AnswerRule::kClose: {
      // The close itself is the confirmation, awaited for whatever time the send left over.
      IoStatus closed = socket_.WaitClosed(deadline);
      if (closed == IoStatus::kClosed) {
        socket_.Close();
        // Success carries the status kClosed, so callers must look at the outcome to tell it from
        // a lost connection.
        reply.status = ReplyStatus::kClosed;
        reply.outcome = Outcome::kAccepted;
      } else {
        reply.status = ReplyStatus::kNoAnswer;
      }
      reply.request_sent = true;
      return reply;
    }
    case AnswerRule::kResult:
    case AnswerRule::kVerdict:
      break;
  }
  Reply answer = ReadAnswer(deadline);
  // Set even when reading failed, since the server may have carried out the request although its
  // answer never arrived.
  answer.request_sent = true;
  return answer;
}

// Reads in two steps: a fixed-size head, which yields the full frame size, then exactly the
// remaining bytes.
Reply KeyClient::ReadAnswer(Deadline deadline) {
  Reply reply;
  FrameBuffer frame{};
  // The smallest frame is 33 bytes, so this never reads into a following one.
  IoStatus got = socket_.ReceiveExact(std::span<uint8_t>(frame.data(), kFirstReadSize), deadline);
  size_t frame_size = 0;
  if (got == IoStatus::kOk) {
    if (CheckFrameHead(frame, kFirstReadSize, &frame_size) != FrameError::kNone) {
      reply.status = ReplyStatus::kBadAnswer;
      return reply;
    }
    // The subtraction is unsigned and the buffer fixed, so this relies on CheckFrameHead accepting
    // only sizes from kFirstReadSize up to the buffer's.
    got = socket_.ReceiveExact(
        std::span<uint8_t>(frame.data() + kFirstReadSize, frame_size - kFirstReadSize), deadline);
  }
  // Judges whichever read came last: the head's if it failed, otherwise the remainder's.
  switch (got) {
    case IoStatus::kOk:
      break;
    case IoStatus::kTimeout:
      reply.status = ReplyStatus::kNoAnswer;
      return reply;
    case IoStatus::kClosed:
      socket_.Close();
      reply.status = ReplyStatus::kClosed;
      return reply;
    case IoStatus::kError:
      socket_.Close();
      reply.status = ReplyStatus::kBadAnswer;
      return reply;
  }
  // Opens the frame in place, so the copy into the reply has to come afterwards.
  if (OpenFrame(frame) != FrameError::kNone) {
    reply.status = ReplyStatus::kBadAnswer;
    return reply;
  }
  reply.status = ReplyStatus::kAnswered;
  // Provisional: Judge may lower it to kRefused, while Raw returns it as it is.
  reply.outcome = Outcome::kAccepted;
  // The frame's last byte is left out: a 33-byte frame keeps 32 bytes, which end where a result
  // would begin.
  reply.frame.assign(frame.begin(), frame.begin() + (frame_size - 1));
  return reply;
}

Reply KeyClient::Login(Family family, std::string_view client_name,
                       std::span<const uint8_t> access_id, uint16_t access_code) {
  Fields fields{};
  std::copy_n(client_name.begin(), std::min(client_name.size(), kClientNameSize), fields.begin());
  PutAccess(fields, access_id, access_code);
  Reply reply = Exchange(CodeIn(family, kCodeLogin),
                         std::span<const uint8_t>(fields.data(), kAccessFieldsSize));
  // Login is answered under a code of its own, not the request's, and needs a zero result as well.
  return Judge(std::move(reply), CodeIn(family, kAnswerLogin), Rule::kResultZero);
}

Reply KeyClient::Verify(Family family, std::span<const uint8_t> access_id, uint16_t access_code) {
  Fields fields{};
  PutAccess(fields, access_id, access_code);
  Reply reply = Exchange(CodeIn(family, kCodeVerify),
                         std::span<const uint8_t>(fields.data(), kAccessFieldsSize));
  // The answer's code alone is the verdict; a result, if present, is ignored.
  return Judge(std::move(reply), CodeIn(family, kAnswerAccepted), Rule::kAcceptedCode);
}

Reply KeyClient::Serial(Family family) {
  int32_t code = CodeIn(family, kCodeSerial);
  return Judge(Exchange(code, {}), code, Rule::kResultZero);
}

Reply KeyClient::Read(Family family, uint16_t start, uint16_t count) {
  std::array<uint8_t, 8> fields{};
  StoreLe16(&fields[kStartOffset - kResultOffset], start);
  StoreLe16(&fields[kCountOffset - kResultOffset], count);
  int32_t code = CodeIn(family, kCodeRead);
  return Judge(Exchange(code, fields), code, Rule::kResultZero);
}

Reply KeyClient::Write(Family family, uint16_t start, std::span<const uint8_t> data) {
  Fields fields{};
  constexpr size_t kData = kWriteDataOffset - kResultOffset;
  // Checked before the count is narrowed to 16 bits and before the copy, which has no bound of its
  // own. Empty data passes and sends only the start and count.
  if (data.size() > fields.size() - kData) {
    Reply too_long;
    too_long.status = ReplyStatus::kNotSent;
    return too_long;
  }
  StoreLe16(&fields[kStartOffset - kResultOffset], start);
  StoreLe16(&fields[kCountOffset - kResultOffset], static_cast<uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), &fields[kData]);
  int32_t code = CodeIn(family, kCodeWrite);
  return Judge(Exchange(code, std::span<const uint8_t>(fields.data(), kData + data.size())), code,
               Rule::kResultZero);
}

Reply KeyClient::Random(Family family, uint32_t word) {
  std::array<uint8_t, 4> fields{};
  StoreLe32(fields.data(), word);
  int32_t code = CodeIn(family, kCodeRandom);
  return Judge(Exchange(code, fields), code, Rule::kResultZero);
}

Reply KeyClient::Status(Family family) {
  int32_t code = CodeIn(family, kCodeStatus);
  // A composite status value is never negative; failures are.
  return Judge(Exchange(code, {}), code, Rule::kResultNotNegative);
}

Reply KeyClient::Crypt(uint16_t first, uint16_t second, std::span<const uint8_t> block) {
  std::array<uint8_t, 12> fields{};
  StoreLe16(&fields[kCryptFirstOffset - kResultOffset], first);
  StoreLe16(&fields[kCryptSecondOffset - kResultOffset], second);
  // A block shorter than kCryptBlockSize is filled up with zeros, a longer one is cut.
  std::copy_n(block.begin(), std::min(block.size(), kCryptBlockSize),
              &fields[kCryptBlockOffset - kResultOffset]);
  return Judge(Exchange(kCodeCrypt, fields), kCodeCrypt, Rule::kResultZero);
}

Reply KeyClient::Check(Family family) {
  Reply reply = Exchange(CodeIn(family, kCodeCheck), {});
  return Judge(std::move(reply), CodeIn(family, kAnswerAccepted), Rule::kAcceptedCode);
}

// Not judged, as no answer comes: the outcome is the one Send set. The same holds for Logout.
Reply KeyClient::Touch(Family family) { return Exchange(CodeIn(family, kCodeTouch), {}); }

Reply KeyClient::Logout(Family family) { return Exchange(CodeIn(family, kCodeLogout), {}); }

Reply KeyClient::Raw(int32_t code, std::span<const uint8_t> fields) {
  return Exchange(code, fields);
}

}  // namespace vt
