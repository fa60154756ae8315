#include "server/login.h"

#include <memory>
#include <string>

#include "server/client_connection.h"
#include "server/command_codes.h"
#include "server/list_update.h"
#include "server/session_server.h"
#include "server/session_table.h"

namespace vt {
namespace {

constexpr int kDeviceStatusPane = 4;

}  // namespace

LoginRequest ReadLoginRequest(const FrameBuffer& frame) {
  LoginRequest login;
  const uint8_t* name = &frame[kClientNameOffset];
  size_t size = 0;
  while (size < kClientNameSize && name[size] != 0) ++size;
  login.client_name.assign(reinterpret_cast<const char*>(name), size);
  login.key = ReadAccessKey(frame);
  return login;
}

void DropOwnRow(CommandRequest& request) {
  SessionServer& server = request.server();
  int row = server.FindSessionRow(&request.client());
  if (row >= 0) server.RemoveRow(row);
}

bool MayAskKey(CommandRequest& request) {
  return request.server().access_guard().MayAskKey(request.client().address());
}

void CountVerdict(CommandRequest& request, KeyVerdict verdict) {
  request.server().access_guard().Count(request.client().address(), verdict);
}

int32_t FinishLogin(CommandRequest& request, const LoginRequest& login, int32_t result,
                    uint16_t device_status) {
  SessionServer& server = request.server();
  std::string address;
  if (result == 0) {
    server.SetStatusPaneText(kDeviceStatusPane, std::to_string(device_status));
    address = server.PeerAddress(request.client());
    // DropOwnRow ran first, so this row is never the requesting connection's.
    server.CloseSessionAt(server.FindRowByAddressAndName(address, login.client_name), "replaced");
  }
  bool sent = request.AnswerByRow(result);
  if (!sent || result != 0) return result;

  int row = server.AppendRow(address);
  if (row < 0) return result;
  server.SetRowText(row, kColumnName, login.client_name);
  auto record = std::make_unique<SessionRecord>();
  record->access_code = login.key.code;
  record->access_id = login.key.id;
  record->client = &request.client();
  record->last_request_time = server.Now();
  server.AttachRecord(row, std::move(record));
  server.ScrollRowIntoView(row);
  server.SendListUpdate(row, kIndexLogin, 0);
  return result;
}

}  // namespace vt
