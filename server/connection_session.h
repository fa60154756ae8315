// The server's side of one request: CommandSession over a client connection
// and the session server's table. Made on the stack of SessionServer's
// dispatch for one frame; refers to, and owns, nothing.
#pragma once

#include "server/command_session.h"

namespace vt {

class SessionServer;
class ClientConnection;

class ConnectionSession final : public CommandSession {
 public:
  ConnectionSession(SessionServer& server, ClientConnection& client, FrameBuffer& frame)
      : server_(server), client_(client), frame_(frame) {}

  FrameBuffer& frame() override { return frame_; }
  bool Send() override;
  void Close(const char* why) override;
  SessionRecord* RenewSession() override;
  void ListUpdate(int command_index, int32_t status) override;
  int SessionCount() const override;
  void DropSession() override;
  void ShowDeviceStatus(uint16_t device_status) override;
  void CloseNamesake(const std::string& client_name) override;
  void OpenSession(const std::string& client_name, const AccessKey& key) override;
  void CountLogin(bool accepted, const std::string& client_name) override;
  bool MayAskKey(std::string_view client_name) override;
  void CountVerdict(KeyVerdict verdict, std::string_view client_name) override;

 private:
  // The client name the login guard pairs with the address.
  std::string GuardName(std::string_view client_name) const;

  SessionServer& server_;
  ClientConnection& client_;
  FrameBuffer& frame_;
};

}  // namespace vt
