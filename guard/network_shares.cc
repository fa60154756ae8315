/*
 * Pairs a hash map of per-network buckets with a list of the same networks in spending order.
 * Empty only looks a network up, while Spend adds it if new and moves it to the back, so eviction
 * takes the front. Each entry holds an iterator into the list, so both containers must change
 * together.
 */
#include "guard/network_shares.h"

#include <algorithm>

namespace vt {

void NetworkShares::Configure(const NetworkSharesSettings& settings) {
  const NetworkSharesSettings old = settings_;
  settings_ = settings;
  settings_.prefix = std::min<uint32_t>(settings_.prefix, 32);
  settings_.prefix6 = std::min<uint32_t>(settings_.prefix6, 128);
  settings_.capacity = std::max<uint32_t>(settings_.capacity, 1);
  // Compared after clamping, so reloading an oversized prefix (40, held as 32) keeps the shares.
  if (old.prefix != settings_.prefix || old.prefix6 != settings_.prefix6 ||
      settings_.capacity < shares_.size()) {
    shares_.clear();
    order_.clear();
  }
  for (auto& [network, share] : shares_) {
    share.bucket.Configure(settings_.burst, settings_.refill, settings_.divisor);
  }
}

GuardSource NetworkShares::NetworkOf(const IpAddress& address) const {
  return GuardSource::Of(address, settings_.prefix, settings_.prefix6);
}

NetworkShares::Share& NetworkShares::Find(const GuardSource& network) {
  if (auto it = shares_.find(network); it != shares_.end()) return it->second;
  if (shares_.size() >= settings_.capacity) {
    // The map goes first: its key is read from the list node that pop_front destroys.
    shares_.erase(order_.front());
    order_.pop_front();
    ++evictions_;
  }
  order_.push_back(network);
  Share& share = shares_[network];
  share.bucket.Configure(settings_.burst, settings_.refill, settings_.divisor);
  share.order = std::prev(order_.end());
  return share;
}

bool NetworkShares::Empty(const GuardSource& network, int64_t now) {
  if (!Applies()) return false;
  auto it = shares_.find(network);
  return it != shares_.end() && it->second.bucket.Empty(now);
}

bool NetworkShares::Spend(const GuardSource& network, int64_t now) {
  if (!Applies()) return false;
  Share& share = Find(network);
  // Splicing keeps share.order valid.
  order_.splice(order_.end(), order_, share.order);
  const bool was_empty = share.bucket.Empty(now);
  share.bucket.Spend(now);
  // True only on the crossing: with burst 60 and divisor 16 a share holds 3.75 refusals, so
  // without refill the third spend returns true, the fourth false.
  return !was_empty && share.bucket.Empty(now);
}

NetworkShares::Spent NetworkShares::SpentAt(int64_t now, size_t limit) const {
  Spent spent;
  // Most recently spent first: those are the ones an operator looks for.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    if (!shares_.at(*it).bucket.EmptyAt(now)) continue;
    if (spent.first.size() < limit) spent.first.push_back(*it);
    ++spent.count;
  }
  return spent;
}

}  // namespace vt
