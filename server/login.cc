/*
 * Carries out the parts of LOGIN and VERIFY around the key's own check, as calls on the request's
 * session. BeginLogin reads the frame, the family asks the key, and FinishLogin or FinishVerify
 * reports the outcome.
 */
#include "server/login.h"

#include <string>

#include "protocol/command_codes.h"

namespace vt {

std::string LoginClientName(const FrameBuffer& frame) {
  const uint8_t* name = &frame[kClientNameOffset];
  size_t size = 0;
  while (size < kClientNameSize && name[size] != 0) ++size;
  // A name filling the whole field has no ending zero, so the length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(name), size);
}

LoginRequest BeginLogin(CommandRequest& request) {
  request.session().DropSession();
  const FrameBuffer& frame = request.frame();
  LoginRequest login;
  login.client_name = LoginClientName(frame);
  login.key = ReadAccessKey(frame);
  return login;
}

bool MayAskKey(CommandRequest& request) { return request.session().MayAskKey(); }

void CountVerdict(CommandRequest& request, KeyVerdict verdict) {
  request.session().CountVerdict(verdict);
}

int32_t FinishVerify(CommandRequest& request, LoginOutcome outcome, int32_t result) {
  request.session().CountVerify(outcome);
  return result;
}

int32_t FinishLogin(CommandRequest& request, const LoginRequest& login, LoginOutcome outcome,
                    int32_t result, uint16_t device_status) {
  CommandSession& session = request.session();
  session.CountLogin(outcome, login.client_name);
  if (result == 0) {
    session.ShowDeviceStatus(device_status);
    // Comes before OpenSession: the row is looked up by address and name, so afterwards the search
    // could find the new one.
    session.CloseNamesake(login.client_name);
  }
  bool sent = request.AnswerByRow(result);
  if (!sent || result != 0) return result;
  session.OpenSession(login.client_name, login.key);
  // Needs the row OpenSession adds, since the row is found by its connection.
  request.ListUpdate(0);
  return result;
}

}  // namespace vt
