/*
 * Makes each change to the session table and tells the host in a fixed order around it: after an
 * append, a new text or an attached record, and both before and after a removal. Single and bulk
 * removal share the same two halves, because the closing event needs the row's texts while the row
 * exists but is sent once it is gone. ListUpdate decodes a packed command and status and sends
 * both through SetText, which drops unchanged texts. A row index holds only until a removal shifts
 * it, while the id given in Attach stays with the session.
 */
#include "server/session_rows.h"

#include <utility>

#include "protocol/list_update.h"
#include "server/client_connection.h"

namespace vt {

// Scans from the top, in time linear in the rows, and passes over rows that have no record
// attached.
int SessionRows::FindById(uint64_t id) const {
  for (int row = 0; row < table_.Count(); ++row) {
    const SessionRecord* record = table_.Record(row);
    if (record != nullptr && record->id == id) return row;
  }
  return -1;
}

int SessionRows::Append(std::string address) {
  const int row = table_.Append(std::move(address));
  host_.OnRowInserted(row);
  return row;
}

void SessionRows::SetText(int row, int column, std::string text) {
  if (row < 0 || row >= table_.Count() || column < 0 || column >= kColumnCount) return;
  // Most requests repeat the row's last command and status; the list then
  // has nothing to redraw.
  if (table_.Text(row, column) == text) return;
  table_.SetText(row, column, std::move(text));
  host_.OnRowTextChanged(row, column);
}

// A bad row or a null record returns before an id is used up, so the first record attached gets 1
// and the next 2. The event comes last, when the table already holds the record.
void SessionRows::Attach(int row, std::unique_ptr<SessionRecord> record) {
  if (row < 0 || row >= table_.Count() || !record) return;
  if (record->client != nullptr) rowless_.Remove(record->client);
  record->id = next_session_id_++;
  record->connected_since = clock_.NowSeconds();
  if (const TlsSession* tls = record->client != nullptr ? record->client->tls() : nullptr) {
    record->tls = true;
    record->tls_subject = tls->peer_subject();
  }
  table_.Attach(row, std::move(record));
  host_.OnServerEvent(RowEvent(ServerEvent::Kind::kSessionCreated, row));
}

void SessionRows::Remove(int row, CloseReason reason) {
  if (row < 0 || row >= table_.Count()) return;
  const ServerEvent event = BeforeRemove(row, reason);
  table_.Remove(row);
  AfterRemove(row, event);
}

void SessionRows::RemoveWhere(const std::function<bool(int row)>& doomed, CloseReason reason,
                              const std::function<void(int row)>& before) {
  // Carries the event from a row's first callback to its second, so RemoveRows must finish one row
  // before it starts on the next.
  ServerEvent event{.kind = ServerEvent::Kind::kSessionClosed};
  table_.RemoveRows(
      doomed,
      [&](int row) {
        // Must run before BeforeRemove: a connection closed here is no longer open there, and so
        // is not put back among the rowless ones.
        before(row);
        event = BeforeRemove(row, reason);
      },
      [&](int row) { AfterRemove(row, event); });
}

ServerEvent SessionRows::BeforeRemove(int row, CloseReason reason) {
  ++counters_.sessions_closed[static_cast<size_t>(reason.end)];
  ServerEvent event = RowEvent(ServerEvent::Kind::kSessionClosed, row, reason.why);
  // A row removed from a connection that stays open (a LOGIN replacing it)
  // leaves that connection without a row until another is attached.
  if (const SessionRecord* record = table_.Record(row);
      record != nullptr && record->client != nullptr && record->client->open()) {
    rowless_.Add(record->client, rowless_.SourceOf(record->client->address()), clock_.NowSeconds());
  }
  host_.OnRowAboutToBeRemoved(row);
  return event;
}

void SessionRows::AfterRemove(int row, const ServerEvent& event) {
  host_.OnRowRemoved(row);
  host_.OnServerEvent(event);
}

void SessionRows::ListUpdate(int row, int command_index, int32_t status) {
  if (row < 0 || row >= table_.Count()) return;
  auto texts = DecodeListUpdate(PackListUpdate(command_index, status));
  if (!texts) return;
  // Short texts: built in place, without the heap.
  SetText(row, kColumnCommand, std::string(texts->command));
  SetText(row, kColumnStatus, std::string(texts->status()));
  // Asked first so that the event's strings are not built for a host that does not want them.
  if (!host_.WantsListUpdateEvents()) return;
  host_.OnServerEvent(RowEvent(ServerEvent::Kind::kListUpdate, row,
                               std::string(texts->command) + " " + std::string(texts->status())));
}

ServerEvent SessionRows::RowEvent(ServerEvent::Kind kind, int row, std::string detail) const {
  return {.kind = kind,
          .row = row,
          .address = table_.Text(row, kColumnAddress),
          .name = table_.Text(row, kColumnName),
          .detail = std::move(detail)};
}

}  // namespace vt
