// The ordered rows of the session list. A row's index is its position from 0;
// removing a row moves every later row up by one. Each row has four texts
// (Address, Name, Command, Status) and owns exactly one session record.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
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
  int Count() const { return static_cast<int>(rows_.size()); }

  // Appends a row with its column 0 text; returns its index.
  int Append(std::string address);
  void Remove(int row);
  // Out-of-range rows are ignored, as the list control ignores them.
  void SetText(int row, int column, std::string text);
  const std::string& Text(int row, int column) const;
  void Attach(int row, std::unique_ptr<SessionRecord> record);
  SessionRecord* Record(int row) const;

  // The first row, from 0 upwards, whose record holds `client`; -1 if none.
  int FindByClient(const ClientConnection* client) const;
  // The first row whose column 0 and column 1 texts equal the given texts exactly.
  int FindByAddressAndName(std::string_view address, std::string_view name) const;

 private:
  struct Row {
    std::array<std::string, kColumnCount> texts;
    std::unique_ptr<SessionRecord> record;
  };
  bool Valid(int row) const { return row >= 0 && row < Count(); }
  std::vector<Row> rows_;
};

}  // namespace vt
