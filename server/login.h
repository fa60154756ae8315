// The LOGIN steps both command families share. A family asks its own device
// path whether the key accepts the request's identifier and code (and for the
// device status value); everything before and after that is the same:
//
//   BeginLogin        the client name and the access key; a connection never
//                     holds two rows, so a LOGIN on a connection that has one
//                     drops that row first (the connection stays open to
//                     carry the answer).
//   FinishLogin       pane 4, replacing an older row of the same address and
//                     client name, the answer, and, only when the answer went
//                     out and the key accepted, the new row and its record.
//
// LOGIN and VERIFY of both families also pass the login guard: MayAskKey
// before the key is asked (false: answer exactly as the key's refusal would
// be answered, without asking it) and CountVerdict with what the key said.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "guard/access_guard.h"
#include "server/access_key.h"
#include "server/command_request.h"

namespace vt {

struct LoginRequest {
  std::string client_name;  // bytes at 32 up to the first zero, at most 16
  AccessKey key;
};

LoginRequest BeginLogin(CommandRequest& request);
// The client name a LOGIN frame carries.
std::string LoginClientName(const FrameBuffer& frame);

// The login guard's answer, taken before the handler ran.
bool MayAskKey(CommandRequest& request);
void CountVerdict(CommandRequest& request, KeyVerdict verdict);

// A refusal after the key was asked: by the key when the path reached it.
inline LoginOutcome KeyRefusal(bool key_reached) {
  return key_reached ? LoginOutcome::kRefusedByKey : LoginOutcome::kKeyUnreachable;
}

// Reports a VERIFY's outcome and returns `result`, the answer's.
int32_t FinishVerify(CommandRequest& request, LoginOutcome outcome, int32_t result);

// `result` is the answer's: 0 exactly when `outcome` is kAccepted, and only
// then is `device_status` shown. Counts the outcome, answers the request
// itself, since the new row follows the answer, and returns `result`.
int32_t FinishLogin(CommandRequest& request, const LoginRequest& login, LoginOutcome outcome,
                    int32_t result, uint16_t device_status);

}  // namespace vt
