// The shared budget's shares by network: a source without a recent login
// needs a refusal left in its network's share as well as in the shared
// budget, so that an attacker who rotates addresses inside a few networks
// spends those networks' shares and leaves the rest of the budget to
// first-time clients from everywhere else. Each share holds 1/`divisor` of
// the budget's size and refill (never less than one refusal).
//
// A network is an IPv4 address's first `prefix` bits or an IPv6 address's
// first `prefix6`. Only networks that spent something are remembered, at
// most `capacity` of them; the one that spent least recently is forgotten
// first. A new or forgotten network starts with a full share: the shared
// budget still binds, so forgetting hands out nothing the budget does not.
//
// Pure: time passed in (seconds), no I/O, one thread. Memory: `capacity`
// entries of about 120 bytes each; every call is O(1) but SpentAt, which
// walks them when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "guard/guard_source.h"
#include "guard/token_bucket.h"

namespace vt {

struct NetworkSharesSettings {
  uint32_t divisor = 16;  // 0: no shares
  uint32_t prefix = 24;
  uint32_t prefix6 = 48;
  uint32_t capacity = 4096;
  uint32_t burst = 0;  // the shared budget's: the share is 1/divisor of them
  uint32_t refill = 0;
};

class NetworkShares {
 public:
  // Keeps what each network has left when only the sizes change.
  void Configure(const NetworkSharesSettings& settings);
  bool Applies() const { return settings_.divisor != 0 && settings_.burst != 0; }

  // The network an address (not a certificate) belongs to.
  GuardSource NetworkOf(const IpAddress& address) const;
  // Whether the network has not even one refusal left at `now`.
  bool Empty(const GuardSource& network, int64_t now);
  // One refusal spent; true when that emptied the share.
  bool Spend(const GuardSource& network, int64_t now);

  struct Spent {
    std::vector<GuardSource> first;  // up to the limit asked for
    size_t count = 0;                // all of them
  };
  // The networks whose share is empty at `now`.
  Spent SpentAt(int64_t now, size_t limit) const;
  size_t tracked() const { return shares_.size(); }
  uint64_t evictions() const { return evictions_; }

 private:
  struct Share {
    TokenBucket bucket;
    std::list<GuardSource>::iterator order;
  };
  Share& Find(const GuardSource& network);  // added, full, when new

  NetworkSharesSettings settings_;
  std::unordered_map<GuardSource, Share, GuardSourceHash> shares_;
  std::list<GuardSource> order_;  // spent least recently first
  uint64_t evictions_ = 0;
};

}  // namespace vt
