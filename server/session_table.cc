#include "server/session_table.h"

#include <utility>

namespace vt {

int SessionTable::Append(std::string address) {
  Row row;
  row.texts[kColumnAddress] = std::move(address);
  rows_.push_back(std::move(row));
  return Count() - 1;
}

void SessionTable::Remove(int row) {
  if (!Valid(row)) return;
  rows_.erase(rows_.begin() + row);
}

void SessionTable::SetText(int row, int column, std::string text) {
  if (!Valid(row) || column < 0 || column >= kColumnCount) return;
  rows_[static_cast<size_t>(row)].texts[static_cast<size_t>(column)] = std::move(text);
}

const std::string& SessionTable::Text(int row, int column) const {
  static const std::string kNone;
  if (!Valid(row) || column < 0 || column >= kColumnCount) return kNone;
  return rows_[static_cast<size_t>(row)].texts[static_cast<size_t>(column)];
}

void SessionTable::Attach(int row, std::unique_ptr<SessionRecord> record) {
  if (!Valid(row)) return;
  rows_[static_cast<size_t>(row)].record = std::move(record);
}

SessionRecord* SessionTable::Record(int row) const {
  if (!Valid(row)) return nullptr;
  return rows_[static_cast<size_t>(row)].record.get();
}

int SessionTable::FindByClient(const ClientConnection* client) const {
  if (client == nullptr) return -1;
  for (int i = 0; i < Count(); ++i) {
    const SessionRecord* record = rows_[static_cast<size_t>(i)].record.get();
    if (record != nullptr && record->client == client) return i;
  }
  return -1;
}

int SessionTable::FindByAddressAndName(std::string_view address, std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const auto& texts = rows_[static_cast<size_t>(i)].texts;
    if (texts[kColumnAddress] == address && texts[kColumnName] == name) return i;
  }
  return -1;
}

}  // namespace vt
