// The server's side of one request: CommandSession over a client connection,
// the session server's rows and its login guard. Made on the stack of
// SessionServer's dispatch for one frame; refers to, and owns, nothing.
#pragma once

#include "server/command_session.h"

namespace vt {

class SessionServer;
class SessionRows;
class ClientConnection;

class ConnectionSession final : public CommandSession {
 public:
  ConnectionSession(SessionServer& server, ClientConnection& client, FrameBuffer& frame);

  FrameBuffer& frame() override { return frame_; }
  bool Send() override;
  void Close(CloseReason reason) override;
  SessionRecord* RenewSession() override;
  void ListUpdate(int command_index, int32_t status) override;
  int SessionCount() const override;
  void DropSession() override;
  void ShowDeviceStatus(uint16_t device_status) override;
  void CloseNamesake(const std::string& client_name) override;
  void OpenSession(const std::string& client_name, const AccessKey& key) override;
  void CountLogin(LoginOutcome outcome, const std::string& client_name) override;
  void CountVerify(LoginOutcome outcome) override;
  bool MayAskKey(std::string_view client_name) override;
  // The guard's leave for `guard_name` as given (LOGIN's own name, even an
  // empty one); a refusal rests the connection as MayAskKey's does.
  bool MayAskKeyAs(const std::string& guard_name);
  void CountVerdict(KeyVerdict verdict, std::string_view client_name) override;

 private:
  // The client name the login guard pairs with the address.
  std::string GuardName(std::string_view client_name) const;

  SessionServer& server_;
  SessionRows& rows_;
  ClientConnection& client_;
  FrameBuffer& frame_;
};

}  // namespace vt
