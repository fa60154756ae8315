/*
 * Keeps the rows in order in a vector and files raw pointers to them in two hash indexes, one by
 * connection and one by a hash of address and name. Rows live on the heap, so those pointers stay
 * good when the vector shifts; each row's slot leads back from an index entry to its position. A
 * change to a keyed text or to a record takes the entry out under the old key, makes the change
 * and files it again. RemoveRows opens a gap in the vector while it works, and Append, Remove and
 * a nested RemoveRows do nothing until it is closed.
 */
#include "server/session_table.h"

#include <functional>
#include <utility>

namespace vt {
namespace {

// Removes the one entry of `index` under `key` that points at `row`.
template <typename Index, typename Key, typename Row>
void EraseEntry(Index& index, const Key& key, const Row* row) {
  // Rows can share a key, so erasing by key alone would also drop the entries of the others; the
  // row pointer singles out the right one.
  auto [begin, end] = index.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    if (it->second == row) {
      index.erase(it);
      return;
    }
  }
}

// The lowest index among the entries under `key` that `matches` accepts.
template <typename Index, typename Key, typename IndexOf, typename Matches>
int LowestMatch(const Index& index, const Key& key, IndexOf index_of, Matches matches) {
  int found = -1;
  auto [begin, end] = index.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    const int row = index_of(*it->second);
    // The position is compared first, which spares the match test for rows that could not win.
    // With matching entries at rows 5, 2 and 7, found goes from 5 to 2, and row 7 is never tested.
    if ((found < 0 || row < found) && matches(*it->second)) found = row;
  }
  return found;
}

}  // namespace

size_t SessionTable::TextKey(std::string_view address, std::string_view name) {
  const size_t a = std::hash<std::string_view>{}(address);
  const size_t n = std::hash<std::string_view>{}(name);
  // The two hashes are mixed unevenly so that swapping address and name normally gives another
  // key. A collision does no harm: FindByAddressAndName compares the texts themselves.
  return a ^ (n + 0x9E3779B97F4A7C15ULL + (a << 6) + (a >> 2));
}

void SessionTable::IndexTexts(Row& row) {
  by_texts_.emplace(TextKey(row.texts[kColumnAddress], row.texts[kColumnName]), &row);
}

void SessionTable::UnindexTexts(Row& row) {
  EraseEntry(by_texts_, TextKey(row.texts[kColumnAddress], row.texts[kColumnName]), &row);
}

void SessionTable::IndexClient(Row& row) {
  // The key is remembered apart from the record, so UnindexClient finds the entry whatever the
  // record holds by then. Rows without a connection are not filed.
  row.indexed_client = row.record ? row.record->client : nullptr;
  if (row.indexed_client != nullptr) by_client_.emplace(row.indexed_client, &row);
}

void SessionTable::UnindexClient(Row& row) {
  if (row.indexed_client != nullptr) EraseEntry(by_client_, row.indexed_client, &row);
  row.indexed_client = nullptr;
}

int SessionTable::Append(std::string address) {
  if (gap_size_ != 0) return -1;  // not during RemoveRows
  auto row = std::make_unique<Row>();
  row->texts[kColumnAddress] = std::move(address);
  row->slot = rows_.size();
  IndexTexts(*row);
  rows_.push_back(std::move(row));
  return Count() - 1;
}

void SessionTable::Remove(int row) {
  if (!Valid(row) || gap_size_ != 0) return;
  // Both entries must go before the row is erased: they point at it, and its texts are needed to
  // compute the key.
  UnindexTexts(At(row));
  UnindexClient(At(row));
  rows_.erase(rows_.begin() + row);
  for (size_t i = static_cast<size_t>(row); i < rows_.size(); ++i) rows_[i]->slot = i;
}

void SessionTable::RemoveRows(const std::function<bool(int row)>& doomed, const RowStep& before,
                              const RowStep& after) {
  if (gap_size_ != 0) return;  // one pass at a time
  // The rows kept so far sit at [0, write), the rows not yet offered at
  // [read, end); between them is the gap, which indexes skip.
  const size_t end = rows_.size();
  size_t write = 0;
  // With rows A, B, C, D and B doomed, B leaves at read 1 and write stays 1. At read 2 the gap is
  // one place at slot 1, so index 1 maps to slot 2 and C is offered as row 1, then moved into slot
  // 1.
  for (size_t read = 0; read < end; ++read) {
    gap_begin_ = write;
    gap_size_ = read - write;
    const int row = static_cast<int>(write);
    if (doomed(row)) {
      before(row);
      Row& gone = *rows_[read];
      UnindexTexts(gone);
      UnindexClient(gone);
      rows_[read].reset();
      // The gap grows before the callback runs, so Count and the lookups inside it no longer
      // include the removed row.
      ++gap_size_;
      after(row);
      continue;
    }
    if (read != write) rows_[write] = std::move(rows_[read]);
    rows_[write]->slot = write;
    ++write;
  }
  rows_.resize(write);
  gap_begin_ = 0;
  gap_size_ = 0;
}

void SessionTable::SetText(int row, int column, std::string text) {
  if (!Valid(row) || column < 0 || column >= kColumnCount) return;
  Row& target = At(row);
  const bool keyed = column == kColumnAddress || column == kColumnName;
  // The old key is computed from the text about to be overwritten, so the entry has to be removed
  // first.
  if (keyed) UnindexTexts(target);
  target.texts[static_cast<size_t>(column)] = std::move(text);
  if (keyed) IndexTexts(target);
}

const std::string& SessionTable::Text(int row, int column) const {
  static const std::string kNone;
  if (!Valid(row) || column < 0 || column >= kColumnCount) return kNone;
  return At(row).texts[static_cast<size_t>(column)];
}

// Replaces and destroys any record the row had; a null record leaves the row without one. When the
// row is out of range, the record passed in is destroyed on return.
void SessionTable::Attach(int row, std::unique_ptr<SessionRecord> record) {
  if (!Valid(row)) return;
  Row& target = At(row);
  UnindexClient(target);
  target.record = std::move(record);
  IndexClient(target);
}

SessionRecord* SessionTable::Record(int row) const {
  if (!Valid(row)) return nullptr;
  return At(row).record.get();
}

int SessionTable::FindByClient(const ClientConnection* client) const {
  if (client == nullptr) return -1;
  return LowestMatch(
      by_client_, client, [this](const Row& row) { return IndexOf(row); },
      [client](const Row& row) { return row.record->client == client; });
}

int SessionTable::FindByAddressAndName(std::string_view address, std::string_view name) const {
  return LowestMatch(
      by_texts_, TextKey(address, name), [this](const Row& row) { return IndexOf(row); },
      [&](const Row& row) {
        return row.texts[kColumnAddress] == address && row.texts[kColumnName] == name;
      });
}

void SessionTable::ForgetClient(const ClientConnection* client) {
  if (client == nullptr) return;
  auto [begin, end] = by_client_.equal_range(client);
  for (auto it = begin; it != end; ++it) {
    it->second->record->client = nullptr;
    // Cleared along with the record, so a later UnindexClient does not look for an entry that the
    // erase below has removed.
    it->second->indexed_client = nullptr;
  }
  by_client_.erase(begin, end);
}

}  // namespace vt
