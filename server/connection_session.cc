#include "server/connection_session.h"

#include <memory>
#include <string>

#include "server/client_connection.h"
#include "server/session_server.h"
#include "server/session_table.h"

namespace vt {
namespace {

constexpr int kDeviceStatusPane = 4;

}  // namespace

bool ConnectionSession::Send() { return server_.SendFrame(frame_, client_); }

void ConnectionSession::Close(const char* why) { server_.Disconnect(client_, why); }

SessionRecord* ConnectionSession::RenewSession() {
  SessionRecord* record = server_.RecordAt(server_.FindSessionRow(&client_));
  if (record != nullptr) record->last_request_time = server_.Now();
  return record;
}

void ConnectionSession::ListUpdate(int command_index, int32_t status) {
  server_.SendListUpdate(server_.FindSessionRow(&client_), command_index, status);
}

int ConnectionSession::SessionCount() const { return server_.RowCount(); }

void ConnectionSession::DropSession() { server_.RemoveRow(server_.FindSessionRow(&client_)); }

void ConnectionSession::ShowDeviceStatus(uint16_t device_status) {
  server_.SetStatusPaneText(kDeviceStatusPane, std::to_string(device_status));
}

void ConnectionSession::CloseNamesake(const std::string& client_name) {
  // The connection's own row is not among them: a LOGIN drops it first.
  server_.CloseSessionAt(server_.FindRowByAddressAndName(client_.address(), client_name),
                         "replaced");
}

void ConnectionSession::OpenSession(const std::string& client_name, const AccessKey& key) {
  int row = server_.AppendRow(client_.address());
  if (row < 0) return;
  server_.SetRowText(row, kColumnName, client_name);
  auto record = std::make_unique<SessionRecord>();
  record->access_code = key.code;
  record->access_id = key.id;
  record->client = &client_;
  record->last_request_time = server_.Now();
  server_.AttachRecord(row, std::move(record));
  server_.ScrollRowIntoView(row);
}

void ConnectionSession::CountLogin(bool accepted, const std::string& client_name) {
  server_.NoteLogin(accepted, client_.address(), client_name);
}

std::string ConnectionSession::GuardName(std::string_view client_name) const {
  if (!client_name.empty()) return std::string(client_name);
  const int row = server_.FindSessionRow(&client_);
  return row >= 0 ? server_.table().Text(row, kColumnName) : std::string();
}

bool ConnectionSession::MayAskKey(std::string_view client_name) {
  return server_.access_guard().MayAskKey(client_.address(), GuardName(client_name));
}

void ConnectionSession::CountVerdict(KeyVerdict verdict, std::string_view client_name) {
  server_.access_guard().Count(client_.address(), verdict, GuardName(client_name));
  // Only an accepted frame keeps a connection without a session open.
  if (verdict == KeyVerdict::kAccepted) server_.HeardAcceptedFrame(client_);
}

}  // namespace vt
