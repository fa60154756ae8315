// The session list's rows as the server keeps them: owns the session table
// and tells the host of every change as it happens (a row inserted, a text
// changed, a row about to go and gone, a scroll, the session events), and
// keeps the book of connections without a row in step: a connection whose
// row is attached leaves it, one whose row goes while it stays open joins it.
//
// The steps a request takes on the rows (applied by its route) and the server's
// own closing both come here, so the host hears of each change once, in the
// order it happened. Nothing here closes a connection: the server does that,
// then removes the row.
//
// Ownership: owns the table and its records; borrows the host, the clock,
// the book of connections without a row and the counters, all owned by the
// server beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "server/rowless_connections.h"
#include "server/server_counters.h"
#include "server/server_host.h"
#include "server/session_end.h"
#include "server/session_table.h"

namespace vt {

class SessionRows {
 public:
  SessionRows(ServerHost& host, const Clock& clock, RowlessConnections& rowless,
              ServerCounters& counters)
      : host_(host), clock_(clock), rowless_(rowless), counters_(counters) {}
  SessionRows(const SessionRows&) = delete;
  SessionRows& operator=(const SessionRows&) = delete;

  const SessionTable& table() const { return table_; }
  int Count() const { return table_.Count(); }
  SessionRecord* Record(int row) const { return table_.Record(row); }
  // -1 when there is no such row.
  int Find(const ClientConnection* client) const { return table_.FindByClient(client); }
  int FindById(uint64_t id) const;
  int FindByAddressAndName(std::string_view address, std::string_view name) const {
    return table_.FindByAddressAndName(address, name);
  }

  int Append(std::string address);  // the new row's index
  // Out-of-range rows and columns are ignored.
  void SetText(int row, int column, std::string text);
  // Gives the record its session id and start time; its connection has a row from now on.
  void Attach(int row, std::unique_ptr<SessionRecord> record);
  // Removes the row and its record, counting the end and telling the host;
  // the connection is left as it is. Out-of-range rows are ignored.
  void Remove(int row, CloseReason reason);
  // Removes every row `doomed` picks, in one pass, in time linear in the rows
  // (see SessionTable::RemoveRows): the host hears of each removal as it
  // would of removing them one by one from the top. `before` runs for each
  // doomed row first (to close its connection); none may add or remove rows.
  void RemoveWhere(const std::function<bool(int row)>& doomed, CloseReason reason,
                   const std::function<void(int row)>& before);
  void Scroll(int row) { host_.ScrollRowIntoView(row); }
  // Sets columns 2 and 3 of `row` from a packed list update; see list_update.h.
  void ListUpdate(int row, int command_index, int32_t status);
  // The connection is going away: no record may keep pointing at it.
  void ForgetClient(const ClientConnection* client) { table_.ForgetClient(client); }

 private:
  // Remove's halves around the table's own removal: counts the end and tells
  // the host it comes (returns the event to give after); then that it is done.
  ServerEvent BeforeRemove(int row, CloseReason reason);
  void AfterRemove(int row, const ServerEvent& event);
  // An event about `row`, carrying the row's address and client name.
  ServerEvent RowEvent(ServerEvent::Kind kind, int row, std::string detail = {}) const;

  ServerHost& host_;
  const Clock& clock_;
  RowlessConnections& rowless_;
  ServerCounters& counters_;
  SessionTable table_;
  uint64_t next_session_id_ = 1;
};

}  // namespace vt
