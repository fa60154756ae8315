// The ordered rows of the session list. A row's index is its position from 0;
// removing a row moves every later row up by one. Each row has four texts
// (Address, Name, Command, Status) and owns exactly one session record.
//
// Every request looks its row up by connection and every LOGIN by address and
// name, so both lookups go through hash indexes kept beside the rows and
// answer in constant time, with the same row a walk from index 0 would find.
// Appending is constant time too; removing a row renumbers the rows behind it,
// so closing many rows at once goes through RemoveRows, one pass for all.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/session_record.h"

namespace vt {

inline constexpr int kColumnAddress = 0;
inline constexpr int kColumnName = 1;
inline constexpr int kColumnCommand = 2;
inline constexpr int kColumnStatus = 3;
inline constexpr int kColumnCount = 4;

class SessionTable {
 public:
  SessionTable() = default;
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;
  SessionTable(SessionTable&&) = default;
  SessionTable& operator=(SessionTable&&) = default;

  int Count() const { return static_cast<int>(rows_.size() - gap_size_); }

  // Appends a row with its column 0 text; returns its index.
  int Append(std::string address);
  void Remove(int row);
  // Out-of-range rows are ignored, as the list control ignores them.
  void SetText(int row, int column, std::string text);
  const std::string& Text(int row, int column) const;
  // A record's connection is indexed as it stands when the record is
  // attached; from then on only ForgetClient may change it.
  void Attach(int row, std::unique_ptr<SessionRecord> record);
  SessionRecord* Record(int row) const;

  // The first row, from 0 upwards, whose record holds `client`; -1 if none.
  int FindByClient(const ClientConnection* client) const;
  // The first row whose column 0 and column 1 texts equal the given texts exactly.
  int FindByAddressAndName(std::string_view address, std::string_view name) const;
  // Clears `client` from every record that holds it (the connection is going away).
  void ForgetClient(const ClientConnection* client);

  // One pass from the top that removes every row `doomed` picks, in time
  // linear in the rows. Each row is offered at its index as it stands (rows
  // removed before it no longer counted); a doomed row gets `before`, then
  // leaves the table, then `after`, with that same index: exactly the calls
  // and indexes that removing the rows one by one from the top would make.
  // Inside every callback the table reads as it stands at that moment. The
  // callbacks may change texts and records but must not add or remove rows.
  using RowStep = std::function<void(int row)>;
  void RemoveRows(const std::function<bool(int row)>& doomed, const RowStep& before,
                  const RowStep& after);

 private:
  struct Row {
    std::array<std::string, kColumnCount> texts;
    std::unique_ptr<SessionRecord> record;
    // The key this row is filed under in by_client_, so that the entry is
    // found again even if the record's pointer was changed behind our back.
    const ClientConnection* indexed_client = nullptr;
    size_t slot = 0;  // its place in rows_
  };
  // Several rows may share a key (a handler may append a second row for the
  // same address and name); the lookups then take the lowest index.
  using ClientIndex = std::unordered_multimap<const ClientConnection*, Row*>;
  using TextIndex = std::unordered_multimap<size_t, Row*>;  // hash of address and name

  bool Valid(int row) const { return row >= 0 && row < Count(); }
  // rows_ may hold a gap of empty places during RemoveRows; indexes skip it.
  size_t SlotOf(int row) const {
    const size_t index = static_cast<size_t>(row);
    return index < gap_begin_ ? index : index + gap_size_;
  }
  int IndexOf(const Row& row) const {
    return static_cast<int>(row.slot < gap_begin_ ? row.slot : row.slot - gap_size_);
  }
  Row& At(int row) const { return *rows_[SlotOf(row)]; }
  static size_t TextKey(std::string_view address, std::string_view name);
  void IndexTexts(Row& row);
  void UnindexTexts(Row& row);
  void IndexClient(Row& row);
  void UnindexClient(Row& row);

  std::vector<std::unique_ptr<Row>> rows_;
  size_t gap_begin_ = 0;
  size_t gap_size_ = 0;
  ClientIndex by_client_;
  TextIndex by_texts_;
};

}  // namespace vt
