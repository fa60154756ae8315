// Both command families over the emulated key, without a socket: each
// request runs on a FakeSession, so an answer, its absence and a closed
// connection are facts the test reads at once. One log records, in order,
// the key requests the backends send and the list updates shown.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "protocol/command_rows.h"
#include "server/session_table.h"
#include "tests/support/answer_fields.h"
#include "tests/support/fake_session.h"
#include "tests/support/logged_key.h"
#include "tests/support/request_fields.h"

namespace vt::test {

class CommandFamiliesTest : public ::testing::Test {
 protected:
  CommandFamiliesTest() { sessions_.log = &log_; }

  // A new connection without a row. Connections of one test share a table.
  FakeSession& Connect() {
    return connections_.emplace_back(sessions_, static_cast<int>(connections_.size()));
  }

  // Runs a request through the family the server would pick; its answer, or
  // nothing when none was sent.
  std::optional<FrameBuffer> Ask(FakeSession& client, uint32_t code,
                                 const std::vector<uint8_t>& fields = {}) {
    const size_t before = client.answers.size();
    client.SetRequest(code, fields);
    KeyServices& services = key_.services();
    FrameHandler* family = FamilyOfCode(static_cast<int32_t>(code)) == Family::kLegacy
                               ? services.legacy()
                               : services.command_set();
    family->Handle(client);
    EXPECT_LE(client.answers.size(), before + 1) << "more than one answer";
    if (client.answers.size() == before) return std::nullopt;
    return client.answers.back();
  }

  // True when a request got no answer and left the connection open.
  bool Unanswered(FakeSession& client, uint32_t code, const std::vector<uint8_t>& fields = {}) {
    return !Ask(client, code, fields) && !client.closed();
  }

  // Logs in with the demo credentials; the login must be accepted.
  FakeSession& LoggedIn(const std::string& name, bool legacy = false) {
    FakeSession& client = Connect();
    auto answer = Ask(client, legacy ? 0 : 100, LoginFields(name));
    EXPECT_TRUE(answer.has_value());
    if (answer) {
      EXPECT_EQ(Result(*answer), 0);
    }
    return client;
  }

  int RowCount() const { return sessions_.RowCount(); }
  const std::string& Text(int row, int column) const { return sessions_.Text(row, column); }
  const SessionRecord& Record(int row) const { return sessions_.Record(row); }
  std::vector<std::string> Names() const { return sessions_.Names(); }
  std::vector<uint8_t> KeyMemory(size_t from, size_t count) const {
    return key_.Memory(from, count);
  }
  void FailDriver(uint32_t code, uint32_t error = key::kRefused) { key_.FailDriver(code, error); }
  void FailUsb(uint8_t opcode, uint32_t error = key::kRefused) { key_.FailUsb(opcode, error); }

  LoggedKey key_;
  Log& log_ = key_.log;
  FakeServer sessions_;
  std::deque<FakeSession> connections_;  // stable addresses
};

}  // namespace vt::test
