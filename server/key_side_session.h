// One request's run on the key thread. The command families run their
// handlers against it unchanged: the key steps (the backend calls) happen
// for real, while every step that touches what the loop owns (the answer's
// sending, the session table and its list, the status pane, the login
// guard's counts) is only written down, in order, and done on the loop by
// Replay once the key is done. The loop's state the handlers read is taken
// on the loop before: the connection's session record (its time already
// renewed), the number of rows and the login guard's leave to ask the key.
//
// Lifetime: made on the loop for one request, handed to the key thread for
// the handler's run, then back to the loop for Replay; one thread at a time.
// Owns a copy of the request frame; refers to nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frame_layout.h"
#include "server/command_session.h"

namespace vt {

class KeySideSession final : public CommandSession {
 public:
  struct LoopState {
    std::optional<SessionRecord> record;  // the connection's, if it has a row
    int session_count = 0;
    bool may_ask_key = true;
  };

  KeySideSession(const FrameBuffer& request, LoopState state)
      : frame_(request), state_(std::move(state)) {}

  FrameBuffer& frame() override { return frame_; }
  bool Send() override;
  void Close(CloseReason reason) override;
  SessionRecord* RenewSession() override;
  void ListUpdate(int command_index, int32_t status) override;
  int SessionCount() const override { return state_.session_count; }
  void DropSession() override;
  void ShowDeviceStatus(uint16_t device_status) override;
  void CloseNamesake(const std::string& client_name) override;
  void OpenSession(const std::string& client_name, const AccessKey& key) override;
  void CountLogin(LoginOutcome outcome, const std::string& client_name) override;
  void CountVerify(LoginOutcome outcome) override;
  bool MayAskKey(std::string_view /*client_name*/) override { return state_.may_ask_key; }
  void CountVerdict(KeyVerdict verdict, std::string_view client_name) override;

  // On the loop: the steps written down, in order, on the connection's real
  // session. An answer that cannot be sent ends the replay, as it ends the
  // handler's own run: what follows an answer follows only one that went out.
  void Replay(CommandSession& session) const;

 private:
  enum class Kind : uint8_t {
    kSend,
    kClose,
    kListUpdate,
    kDropSession,
    kShowDeviceStatus,
    kCloseNamesake,
    kOpenSession,
    kCountLogin,
    kCountVerify,
    kCountVerdict,
  };
  struct Step {
    Kind kind;
    int32_t number = 0;  // command index, device status, sent frame's index, verdict, outcome
    int32_t status = 0;
    CloseReason reason{};
    std::string name{};
    AccessKey key{};
  };

  FrameBuffer frame_;
  LoopState state_;
  std::vector<Step> steps_;
  std::vector<FrameBuffer> sent_;
};

}  // namespace vt
