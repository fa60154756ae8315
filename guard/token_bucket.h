// A budget of refusals that refills at a steady rate: the login guard's
// shared budget and each network's share of it. Kept in whole units (one
// refusal is `cost` units, the budget regains `refill` units a second), so
// that a share of 1/16 of 60 refusals an hour loses nothing to rounding.
//
// Pure: time passed in (seconds), no I/O. A clock set back gives nothing
// back; a long quiet time cannot overflow.
#pragma once

#include <cstdint>

namespace vt {

class TokenBucket {
 public:
  // `burst` refusals at most, regaining `refill_per_hour` an hour, each
  // divided by `divisor` (1: the whole budget), but never less than one
  // refusal: a share that could never hold one would shut its network out.
  // What is left stays (capped at the new size): a reload hands out nothing.
  void Configure(uint32_t burst, uint32_t refill_per_hour, uint32_t divisor = 1);

  // Whether not even one refusal is left at `now`.
  bool Empty(int64_t now);
  // One refusal spent at `now` (none below empty).
  void Spend(int64_t now);
  // Refills up to `now`; true when it is full then.
  bool Refill(int64_t now);

  // What is left at `now`, without refilling it: whole refusals and empty.
  uint64_t LeftAt(int64_t now) const { return static_cast<uint64_t>(LevelAt(now) / cost_); }
  bool EmptyAt(int64_t now) const { return LevelAt(now) < cost_; }

 private:
  static constexpr int64_t kSecondsPerHour = 3600;
  int64_t LevelAt(int64_t now) const;

  int64_t full_ = 0;
  int64_t cost_ = kSecondsPerHour;
  int64_t refill_ = 0;  // units a second
  int64_t level_ = -1;  // -1: full, never spent
  int64_t time_ = 0;
};

}  // namespace vt
