#include "server/rowless_connections.h"

#include <iterator>

namespace vt {

void RowlessConnections::Order(const Entry& entry) {
  if (entry.source)
    per_source_[*entry.source].order.emplace(entry.heard, entry.serial, entry.client);
}

void RowlessConnections::Unorder(const Entry& entry) {
  if (entry.source)
    per_source_[*entry.source].order.erase({entry.heard, entry.serial, entry.client});
}

void RowlessConnections::Add(ClientConnection* client, std::optional<GuardSource> source,
                             int64_t now) {
  Remove(client);
  order_.push_back({client, now, 0, source, next_serial_++});
  index_.emplace(client, std::prev(order_.end()));
  if (source) ++per_source_[*source].count;
  Order(order_.back());
}

void RowlessConnections::Remove(const ClientConnection* client) {
  const auto it = index_.find(client);
  if (it == index_.end()) return;
  const Entry& entry = *it->second;
  if (entry.source) {
    const auto from = per_source_.find(*entry.source);
    if (!entry.held) from->second.order.erase({entry.heard, entry.serial, entry.client});
    if (--from->second.count == 0) per_source_.erase(from);
  }
  (entry.held ? held_ : order_).erase(it->second);
  index_.erase(it);
}

size_t RowlessConnections::CountFrom(const GuardSource& source) const {
  const auto it = per_source_.find(source);
  return it == per_source_.end() ? 0 : it->second.count;
}

std::vector<ClientConnection*> RowlessConnections::SilentBeyond(const GuardSource& source,
                                                                int64_t now, size_t cap) const {
  const auto it = per_source_.find(source);
  if (it == per_source_.end()) return {};
  std::vector<ClientConnection*> silent;
  for (const auto& [heard, serial, client] : it->second.order) {
    // Heard longest ago first: the first that is not silent ends the walk.
    // A time in the future is not silent either.
    if (heard > now || now - heard < kSilentSeconds) break;
    silent.push_back(client);
  }
  if (silent.size() <= cap) return {};
  silent.resize(silent.size() - cap);
  return silent;
}

void RowlessConnections::EndInvalidRun(const ClientConnection* client) {
  const auto it = index_.find(client);
  if (it != index_.end()) it->second->invalid_in_a_row = 0;
}

void RowlessConnections::HeardFrom(ClientConnection* client, int64_t now) {
  const auto it = index_.find(client);
  if (it == index_.end()) return;
  Entry& entry = *it->second;
  if (!entry.held) Unorder(entry);
  entry.heard = now;
  if (entry.held) return;
  Order(entry);
  order_.splice(order_.end(), order_, it->second);
}

void RowlessConnections::Hold(const ClientConnection* client) {
  const auto it = index_.find(client);
  if (it == index_.end() || it->second->held) return;
  Unorder(*it->second);
  it->second->held = true;
  held_.splice(held_.end(), order_, it->second);
}

void RowlessConnections::Resume(const ClientConnection* client) {
  const auto it = index_.find(client);
  if (it == index_.end() || !it->second->held) return;
  it->second->held = false;
  Order(*it->second);
  // Back among the others where its time puts it; from the end, since it
  // was heard from recently more often than not.
  auto place = order_.end();
  while (place != order_.begin() && std::prev(place)->heard > it->second->heard) --place;
  order_.splice(place, held_, it->second);
}

bool RowlessConnections::CountInvalid(const ClientConnection* client) {
  const auto it = index_.find(client);
  if (it == index_.end()) return false;
  return ++it->second->invalid_in_a_row >= kMaxInvalidInARow;
}

ClientConnection* RowlessConnections::SilentLongest() const {
  return order_.empty() ? nullptr : order_.front().client;
}

std::vector<ClientConnection*> RowlessConnections::SilentFor(int64_t now, int64_t limit) const {
  std::vector<ClientConnection*> silent;
  // The whole list is walked: after the clock was set back, a later entry may
  // carry an earlier time.
  for (const Entry& entry : order_) {
    if (entry.heard >= now) continue;
    // With heard < now the unsigned difference is exact and cannot overflow.
    const uint64_t silence = static_cast<uint64_t>(now) - static_cast<uint64_t>(entry.heard);
    if (silence > static_cast<uint64_t>(limit)) silent.push_back(entry.client);
  }
  return silent;
}

}  // namespace vt
