#include "server/key_side_session.h"

#include "guard/access_guard.h"

namespace vt {

bool KeySideSession::Send() {
  steps_.push_back({.kind = Kind::kSend, .number = static_cast<int32_t>(sent_.size())});
  sent_.push_back(frame_);
  return true;
}

void KeySideSession::Close(CloseReason reason) {
  steps_.push_back({.kind = Kind::kClose, .reason = reason});
}

SessionRecord* KeySideSession::RenewSession() { return state_.record ? &*state_.record : nullptr; }

void KeySideSession::ListUpdate(int command_index, int32_t status) {
  steps_.push_back({.kind = Kind::kListUpdate, .number = command_index, .status = status});
}

void KeySideSession::DropSession() { steps_.push_back({.kind = Kind::kDropSession}); }

void KeySideSession::ShowDeviceStatus(uint16_t device_status) {
  steps_.push_back({.kind = Kind::kShowDeviceStatus, .number = device_status});
}

void KeySideSession::CloseNamesake(const std::string& client_name) {
  steps_.push_back({.kind = Kind::kCloseNamesake, .name = client_name});
}

void KeySideSession::OpenSession(const std::string& client_name, const AccessKey& key) {
  steps_.push_back({.kind = Kind::kOpenSession, .name = client_name, .key = key});
}

void KeySideSession::CountLogin(LoginOutcome outcome, const std::string& client_name) {
  steps_.push_back(
      {.kind = Kind::kCountLogin, .number = static_cast<int32_t>(outcome), .name = client_name});
}

void KeySideSession::CountVerify(LoginOutcome outcome) {
  steps_.push_back({.kind = Kind::kCountVerify, .number = static_cast<int32_t>(outcome)});
}

void KeySideSession::CountVerdict(KeyVerdict verdict, std::string_view client_name) {
  steps_.push_back({.kind = Kind::kCountVerdict,
                    .number = static_cast<int32_t>(verdict),
                    .name = std::string(client_name)});
}

void KeySideSession::Replay(CommandSession& session) const {
  for (const Step& step : steps_) {
    switch (step.kind) {
      case Kind::kSend:
        session.frame() = sent_[static_cast<size_t>(step.number)];
        if (!session.Send()) return;
        break;
      case Kind::kClose:
        session.Close(step.reason);
        break;
      case Kind::kListUpdate:
        session.ListUpdate(step.number, step.status);
        break;
      case Kind::kDropSession:
        session.DropSession();
        break;
      case Kind::kShowDeviceStatus:
        session.ShowDeviceStatus(static_cast<uint16_t>(step.number));
        break;
      case Kind::kCloseNamesake:
        session.CloseNamesake(step.name);
        break;
      case Kind::kOpenSession:
        session.OpenSession(step.name, step.key);
        break;
      case Kind::kCountLogin:
        session.CountLogin(static_cast<LoginOutcome>(step.number), step.name);
        break;
      case Kind::kCountVerify:
        session.CountVerify(static_cast<LoginOutcome>(step.number));
        break;
      case Kind::kCountVerdict:
        session.CountVerdict(static_cast<KeyVerdict>(step.number), step.name);
        break;
    }
  }
}

}  // namespace vt
