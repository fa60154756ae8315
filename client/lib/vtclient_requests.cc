// The requests of the C interface: arguments checked, the request run on the
// session under its lock with its repeat rule, the reply copied out.
#include <algorithm>
#include <span>
#include <string_view>

#include "client/lib/api_types.h"
#include "protocol/frame_layout.h"

namespace vt::api {
namespace {

// Carries each C call to the session behind it and turns the answer back into plain C data. A
// request refuses bad arguments before it takes the session's lock, so a call that returns
// VTC_E_ARGUMENT leaves both last_error and the caller's reply as they were. Login and logout call
// the session's own Login and Logout under that lock; the remaining requests hand Run a lambda and
// a Retry value. Either way Result ends the call: it stores the detail, lets Fill copy the reply
// and returns the error number.
static_assert(VTC_E_NO_MEMORY == static_cast<int>(ClientError::kNoMemory) &&
              VTC_E_WRITE_UNKNOWN == static_cast<int>(ClientError::kWriteUnknown) &&
              VTC_E_TLS_VERSION == static_cast<int>(ClientError::kTlsVersion));
// Fill casts the enum straight to int, so both sides must number alike. kNotConnected comes last,
// as 6; a status added before it shifts it and stops the build.
static_assert(VTC_REPLY_NOT_CONNECTED == static_cast<int>(ReplyStatus::kNotConnected));
static_assert(VTC_FAILED == static_cast<int>(Outcome::kFailed));
// With equal limits, the cap in Fill cuts nothing off a frame of legal length.
static_assert(VTC_MAX_FRAME == kMaxFrameLength);

// Whatever is not VTC_LEGACY becomes kCommandSet, so GoodFamily must have passed first; an unknown
// number would otherwise run as a command-set request.
Family FamilyOf(int family) { return family == VTC_LEGACY ? Family::kLegacy : Family::kCommandSet; }

bool GoodFamily(int family) { return family == VTC_COMMAND_SET || family == VTC_LEGACY; }

// The lock is held through the exchange and through Result, so last_error and the reply belong to
// the same request even when threads share a session. A repeat rule may call send again, so the
// lambdas only read what they capture. They capture by reference and must not be kept beyond this
// call.
int Run(vtc_session* session, Retry retry, vtc_reply* out,
        const std::function<Reply(KeyClient&)>& send) {
  std::lock_guard<std::mutex> held(session->lock);
  return Result(session, session->session->Request(retry, send), out);
}

}  // namespace

// A null out means the caller does not want the reply. Otherwise the struct is zeroed first, so
// nothing of an earlier reply remains behind a shorter frame.
void Fill(const Reply& reply, vtc_reply* out) {
  if (out == nullptr) return;
  *out = vtc_reply{};
  out->status = static_cast<int>(reply.status);
  out->outcome = static_cast<int>(reply.outcome);
  out->answer = reply.code();
  out->result = reply.result();
  // Tells a real result of 0 from a missing one, since result() gives 0 for both.
  out->has_result = reply.has_result() ? 1 : 0;
  out->length = static_cast<uint32_t>(std::min<size_t>(reply.frame.size(), VTC_MAX_FRAME));
  std::copy_n(reply.frame.begin(), out->length, out->frame);
}

// The caller must hold session->lock: last_error is written here, and the mutex is not recursive,
// so locking again here would not work.
int Result(vtc_session* session, const SessionReply& reply, vtc_reply* out) {
  session->last_error = reply.detail;
  Fill(reply.reply, out);
  return static_cast<int>(reply.error);
}

}  // namespace vt::api

using vt::KeyClient;
using vt::Reply;
using vt::Retry;
using vt::api::FamilyOf;
using vt::api::GoodFamily;
using vt::api::Run;

extern "C" {

const char* vtc_version(void) { return VT_VERSION; }

const char* vtc_strerror(int error) {
  return vt::ClientErrorText(static_cast<vt::ClientError>(error));
}

// A null id is accepted with id_size 0 and gives an empty span; null with a size is refused, as
// the span would point at nothing.
int vtc_login(vtc_session* session, int family, const char* name, const uint8_t* id, size_t id_size,
              uint16_t code, vtc_reply* reply) {
  if (session == nullptr || !GoodFamily(family) || name == nullptr || (id == nullptr && id_size)) {
    return VTC_E_ARGUMENT;
  }
  std::lock_guard<std::mutex> held(session->lock);
  return vt::api::Result(
      session,
      session->session->Login(FamilyOf(family), name, std::span<const uint8_t>(id, id_size), code),
      reply);
}

int vtc_verify(vtc_session* session, int family, const uint8_t* id, size_t id_size, uint16_t code,
               vtc_reply* reply) {
  if (session == nullptr || !GoodFamily(family) || (id == nullptr && id_size)) {
    return VTC_E_ARGUMENT;
  }
  return Run(session, Retry::kNever, reply, [&](KeyClient& client) {
    return client.Verify(FamilyOf(family), std::span<const uint8_t>(id, id_size), code);
  });
}

int vtc_check(vtc_session* session, int family, vtc_reply* reply) {
  if (session == nullptr || !GoodFamily(family)) return VTC_E_ARGUMENT;
  return Run(session, Retry::kNever, reply,
             [&](KeyClient& client) { return client.Check(FamilyOf(family)); });
}

int vtc_touch(vtc_session* session, int family, vtc_reply* reply) {
  if (session == nullptr || !GoodFamily(family)) return VTC_E_ARGUMENT;
  return Run(session, Retry::kOnce, reply,
             [&](KeyClient& client) { return client.Touch(FamilyOf(family)); });
}

int vtc_read(vtc_session* session, int family, uint16_t start, uint16_t count, vtc_reply* reply) {
  if (session == nullptr || !GoodFamily(family)) return VTC_E_ARGUMENT;
  return Run(session, Retry::kOnce, reply,
             [&](KeyClient& client) { return client.Read(FamilyOf(family), start, count); });
}

// A write whose answer is lost may already have been applied, so it runs under kUncertain and not
// under the kOnce of the reads. The size limit is tested before the lock is taken; start is passed
// on unchecked.
int vtc_write(vtc_session* session, int family, uint16_t start, const uint8_t* data, size_t size,
              vtc_reply* reply) {
  if (session == nullptr || !GoodFamily(family) || (data == nullptr && size) ||
      size > VTC_MAX_WRITE) {
    return VTC_E_ARGUMENT;
  }
  return Run(session, Retry::kUncertain, reply, [&](KeyClient& client) {
    return client.Write(FamilyOf(family), start, std::span<const uint8_t>(data, size));
  });
}

int vtc_serial(vtc_session* session, int family, vtc_reply* reply) {
  if (session == nullptr || !GoodFamily(family)) return VTC_E_ARGUMENT;
  return Run(session, Retry::kOnce, reply,
             [&](KeyClient& client) { return client.Serial(FamilyOf(family)); });
}

int vtc_random(vtc_session* session, int family, uint32_t seed, vtc_reply* reply) {
  if (session == nullptr || !GoodFamily(family)) return VTC_E_ARGUMENT;
  return Run(session, Retry::kOnce, reply,
             [&](KeyClient& client) { return client.Random(FamilyOf(family), seed); });
}

int vtc_status(vtc_session* session, int family, vtc_reply* reply) {
  if (session == nullptr || !GoodFamily(family)) return VTC_E_ARGUMENT;
  return Run(session, Retry::kOnce, reply,
             [&](KeyClient& client) { return client.Status(FamilyOf(family)); });
}

// The 8 in the parameter is not enforced by the language, since an array parameter is a pointer.
// The caller must supply 8 readable bytes.
int vtc_crypt(vtc_session* session, uint16_t first, uint16_t second, const uint8_t block[8],
              vtc_reply* reply) {
  if (session == nullptr || block == nullptr) return VTC_E_ARGUMENT;
  return Run(session, Retry::kOnce, reply, [&](KeyClient& client) {
    return client.Crypt(first, second, std::span<const uint8_t>(block, 8));
  });
}

int vtc_logout(vtc_session* session, int family, vtc_reply* reply) {
  if (session == nullptr || !GoodFamily(family)) return VTC_E_ARGUMENT;
  std::lock_guard<std::mutex> held(session->lock);
  return vt::api::Result(session, session->session->Logout(FamilyOf(family)), reply);
}

int vtc_raw(vtc_session* session, int32_t code, const uint8_t* fields, size_t size,
            vtc_reply* reply) {
  // The fields follow the 4-byte code at kCodeOffset, so this is the room left in the longest
  // frame. Subtracting from the constants, and not adding to size, keeps a huge size from wrapping
  // past the test.
  if (session == nullptr || (fields == nullptr && size) ||
      size > vt::kMaxFrameLength - vt::kCodeOffset - 4) {
    return VTC_E_ARGUMENT;
  }
  // The caller picks the code, so nothing here can tell whether a second sending would do harm:
  // kNever.
  return Run(session, Retry::kNever, reply, [&](KeyClient& client) {
    return client.Raw(code, std::span<const uint8_t>(fields, size));
  });
}

}  // extern "C"
