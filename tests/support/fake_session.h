// The server's side of requests, in memory: a FakeServer holds a session
// table and what the host was shown; each FakeSession is one connection to
// it. A command family runs on a FakeSession as it runs on the server, and
// what it did is kept as facts: the answers sent (in the clear: the fake
// does not seal), whether it closed the connection, the list updates.
//
// The table steps do what the session server does: a row per connection,
// rows in order of login, a LOGIN replacing the row of the same address and
// client name and closing that row's connection.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "guard/access_guard.h"
#include "platform/byte_order.h"
#include "protocol/frame_layout.h"
#include "protocol/list_update.h"
#include "server/command_session.h"
#include "server/session_table.h"

namespace vt::test {

struct FakeRow {
  int connection = 0;
  std::array<std::string, kColumnCount> texts;
  SessionRecord record;
};

class FakeServer {
 public:
  int RowOf(int connection) const {
    for (size_t row = 0; row < rows.size(); ++row) {
      if (rows[row]->connection == connection) return static_cast<int>(row);
    }
    return -1;
  }
  void EraseRow(int row) { rows.erase(rows.begin() + row); }
  const std::string& Text(int row, int column) const {
    return rows[static_cast<size_t>(row)]->texts[static_cast<size_t>(column)];
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row->texts[kColumnName]);
    return names;
  }

  // Rows own their records at stable addresses, as the session table's do.
  std::vector<std::unique_ptr<FakeRow>> rows;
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
  bool Send() override {
    if (closed() || LoadLe32(&frame_[kLengthOffset]) > kMaxFrameLength) return false;
    answers.push_back(frame_);
    return true;
  }
  void Close(const char* why) override {
    int row = server_.RowOf(connection_);
    if (row >= 0) server_.EraseRow(row);
    server_.closed.insert(connection_);
    close_reason = why;
  }
  SessionRecord* RenewSession() override {
    int row = server_.RowOf(connection_);
    if (row < 0) return nullptr;
    SessionRecord& record = server_.rows[static_cast<size_t>(row)]->record;
    record.last_request_time = server_.now;
    return &record;
  }
  void ListUpdate(int command_index, int32_t status) override {
    int row = server_.RowOf(connection_);
    auto texts = DecodeListUpdate(PackListUpdate(command_index, status));
    if (row < 0 || !texts) return;
    const std::string command(texts->command);
    const std::string status_text(texts->status());
    server_.rows[static_cast<size_t>(row)]->texts[kColumnCommand] = command;
    server_.rows[static_cast<size_t>(row)]->texts[kColumnStatus] = status_text;
    if (server_.log != nullptr) server_.log->push_back("update " + command + " " + status_text);
  }
  int SessionCount() const override { return static_cast<int>(server_.rows.size()); }
  void DropSession() override {
    int row = server_.RowOf(connection_);
    if (row >= 0) server_.EraseRow(row);
  }
  void ShowDeviceStatus(uint16_t device_status) override {
    server_.pane4 = std::to_string(device_status);
  }
  void CloseNamesake(const std::string& client_name) override {
    for (size_t row = 0; row < server_.rows.size(); ++row) {
      const FakeRow& other = *server_.rows[row];
      if (other.texts[kColumnAddress] != address_ || other.texts[kColumnName] != client_name) {
        continue;
      }
      server_.closed.insert(other.connection);
      server_.EraseRow(static_cast<int>(row));
      return;
    }
  }
  void OpenSession(const std::string& client_name, const AccessKey& key) override {
    auto row = std::make_unique<FakeRow>();
    row->connection = connection_;
    row->texts[kColumnAddress] = address_;
    row->texts[kColumnName] = client_name;
    row->record.access_code = key.code;
    row->record.access_id = key.id;
    row->record.last_request_time = server_.now;
    server_.rows.push_back(std::move(row));
  }
  bool MayAskKey(std::string_view) override { return !server_.penalised; }
  void CountVerdict(KeyVerdict verdict, std::string_view) override {
    server_.verdicts.push_back(verdict);
  }

  std::vector<FrameBuffer> answers;  // every frame Send() handed over, in order
  std::string close_reason;

 private:
  FakeServer& server_;
  int connection_;
  std::string address_;
  FrameBuffer frame_{};
};

}  // namespace vt::test
