// The server's side of requests, in memory: a FakeServer holds the real
// session table and what the host was shown; each FakeSession is one
// connection to it. A command family runs on a FakeSession as it runs on the
// server, and what it did is kept as facts: the answers sent (in the clear:
// the fake does not seal), whether it closed the connection, the list
// updates.
//
// The table steps do what the session server does, on a SessionTable: a row
// per connection filed under its connection, rows in order of login, a LOGIN
// replacing the row of the same address and client name and closing that
// row's connection.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "guard/access_guard.h"
#include "platform/byte_order.h"
#include "protocol/frame_layout.h"
#include "protocol/list_update.h"
#include "server/client_connection.h"
#include "server/command_session.h"
#include "server/session_table.h"

namespace vt::test {

class FakeServer {
 public:
  // The table files a row under its connection's address and never reads
  // through it; a fake connection is filed under a stand-in address made
  // from its number (aligned, never dereferenced).
  static ClientConnection* Key(int connection) {
    const auto step = static_cast<uintptr_t>(alignof(ClientConnection));
    return reinterpret_cast<ClientConnection*>((static_cast<uintptr_t>(connection) + 1) * step);
  }
  static int ConnectionOfKey(const ClientConnection* key) {
    const auto step = static_cast<uintptr_t>(alignof(ClientConnection));
    return static_cast<int>(reinterpret_cast<uintptr_t>(key) / step) - 1;
  }

  int RowCount() const { return table.Count(); }
  int RowOf(int connection) const { return table.FindByClient(Key(connection)); }
  int ConnectionOf(int row) const { return ConnectionOfKey(table.Record(row)->client); }
  const std::string& Text(int row, int column) const { return table.Text(row, column); }
  const SessionRecord& Record(int row) const { return *table.Record(row); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int row = 0; row < table.Count(); ++row) names.push_back(table.Text(row, kColumnName));
    return names;
  }

  SessionTable table;
  std::set<int> closed;  // connections closed
  int64_t now = 1'700'000'000;
  std::string pane4 = "(unset)";
  bool penalised = false;            // what the login guard says of every address
  std::vector<KeyVerdict> verdicts;  // counted for the login guard, in order
  // When set, each list update is appended as "update <command> <status>".
  std::vector<std::string>* log = nullptr;
};

class FakeSession final : public CommandSession {
 public:
  explicit FakeSession(FakeServer& server, int connection = 0, std::string address = "127.0.0.1")
      : server_(server), connection_(connection), address_(std::move(address)) {}

  int connection() const { return connection_; }
  bool closed() const { return server_.closed.contains(connection_); }

  // A request as the server holds it after reading: `fields` from offset 32,
  // the length field covering them, every other byte zero.
  void SetRequest(uint32_t code, std::span<const uint8_t> fields) {
    frame_.fill(0);
    const size_t size = std::min(fields.size(), frame_.size() - kMinFrameLength);
    StoreLe32(&frame_[kLengthOffset], static_cast<uint32_t>(kMinFrameLength + size));
    StoreLe32(&frame_[kCodeOffset], code);
    std::copy_n(fields.begin(), size, &frame_[kMinFrameLength]);
  }

  FrameBuffer& frame() override { return frame_; }
  SessionRecord* RenewSession() override {
    SessionRecord* record = table().Record(Row());
    if (record != nullptr) record->last_request_time = server_.now;
    return record;
  }
  int SessionCount() const override { return server_.RowCount(); }
  bool MayAskKey() const override { return !server_.penalised; }
  // Each step done at once, as the server does it on the loop.
  bool Take(SessionStep step) override {
    return std::visit([this](auto& s) { return Do(s); }, step);
  }

  std::vector<FrameBuffer> answers;  // every frame Send() handed over, in order
  std::string close_reason;

 private:
  bool Do(const step::Send& send) {
    if (closed() || LoadLe32(&send.frame[kLengthOffset]) > kMaxFrameLength) return false;
    answers.push_back(send.frame);
    return true;
  }
  bool Do(const step::Close& close) {
    Do(step::DropSession{});
    server_.closed.insert(connection_);
    close_reason = close.reason.why;
    return true;
  }
  bool Do(const step::ListUpdate& update) {
    const int row = Row();
    auto texts = DecodeListUpdate(PackListUpdate(update.command_index, update.status));
    if (row < 0 || !texts) return true;
    const std::string command(texts->command);
    const std::string status_text(texts->status());
    table().SetText(row, kColumnCommand, command);
    table().SetText(row, kColumnStatus, status_text);
    if (server_.log != nullptr) server_.log->push_back("update " + command + " " + status_text);
    return true;
  }
  bool Do(const step::DropSession&) {
    const int row = Row();
    if (row >= 0) table().Remove(row);
    return true;
  }
  bool Do(const step::ShowDeviceStatus& status) {
    server_.pane4 = std::to_string(status.device_status);
    return true;
  }
  bool Do(const step::CloseNamesake& namesake) {
    const int row = table().FindByAddressAndName(address_, namesake.client_name);
    if (row < 0) return true;
    server_.closed.insert(server_.ConnectionOf(row));
    table().Remove(row);
    return true;
  }
  bool Do(const step::OpenSession& open) {
    const int row = table().Append(address_);
    table().SetText(row, kColumnName, open.client_name);
    auto record = std::make_unique<SessionRecord>();
    record->access_code = open.key.code;
    record->access_id = open.key.id;
    record->client = FakeServer::Key(connection_);
    record->last_request_time = server_.now;
    table().Attach(row, std::move(record));
    return true;
  }
  bool Do(const step::CountLogin&) { return true; }
  bool Do(const step::CountVerify&) { return true; }
  bool Do(const step::CountVerdict& verdict) {
    server_.verdicts.push_back(verdict.verdict);
    return true;
  }

  SessionTable& table() { return server_.table; }
  int Row() const { return server_.RowOf(connection_); }

  FakeServer& server_;
  int connection_;
  std::string address_;
  FrameBuffer frame_{};
};

}  // namespace vt::test
