#include "server/rowless_connections.h"

#include <iterator>

namespace vt {

void RowlessConnections::Add(ClientConnection* client, std::optional<GuardSource> source,
                             int64_t now) {
  Remove(client);
  order_.push_back({client, now, 0, source});
  index_.emplace(client, std::prev(order_.end()));
  if (source) ++per_source_[*source];
}

void RowlessConnections::Remove(const ClientConnection* client) {
  const auto it = index_.find(client);
  if (it == index_.end()) return;
  if (const std::optional<GuardSource>& source = it->second->source) {
    const auto count = per_source_.find(*source);
    if (--count->second == 0) per_source_.erase(count);
  }
  (it->second->held ? held_ : order_).erase(it->second);
  index_.erase(it);
}

size_t RowlessConnections::CountFrom(const GuardSource& source) const {
  const auto it = per_source_.find(source);
  return it == per_source_.end() ? 0 : it->second;
}

void RowlessConnections::EndInvalidRun(const ClientConnection* client) {
  const auto it = index_.find(client);
  if (it != index_.end()) it->second->invalid_in_a_row = 0;
}

void RowlessConnections::HeardFrom(ClientConnection* client, int64_t now) {
  const auto it = index_.find(client);
  if (it == index_.end()) return;
  it->second->heard = now;
  if (!it->second->held) order_.splice(order_.end(), order_, it->second);
}

void RowlessConnections::Hold(const ClientConnection* client) {
  const auto it = index_.find(client);
  if (it == index_.end() || it->second->held) return;
  it->second->held = true;
  held_.splice(held_.end(), order_, it->second);
}

void RowlessConnections::Resume(const ClientConnection* client) {
  const auto it = index_.find(client);
  if (it == index_.end() || !it->second->held) return;
  it->second->held = false;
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
