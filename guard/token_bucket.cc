#include "guard/token_bucket.h"

#include <algorithm>

namespace vt {

void TokenBucket::Configure(uint32_t burst, uint32_t refill_per_hour, uint32_t divisor) {
  // One refusal costs `divisor` whole-budget refusals' worth of units: the
  // share holds burst/divisor refusals and regains refill/divisor an hour.
  cost_ = kSecondsPerHour * std::max<int64_t>(divisor, 1);
  full_ = std::max<int64_t>(int64_t{burst} * kSecondsPerHour, burst == 0 ? 0 : cost_);
  refill_ = refill_per_hour;
  if (level_ >= 0) level_ = std::min(level_, full_);
}

int64_t TokenBucket::LevelAt(int64_t now) const {
  if (level_ < 0) return full_;
  if (now <= time_ || refill_ == 0) return std::min(level_, full_);
  // Compared before multiplying: a long quiet time must not overflow.
  const int64_t missing = full_ - std::min(level_, full_);
  return now - time_ >= missing / refill_ + 1 ? full_ : level_ + (now - time_) * refill_;
}

bool TokenBucket::Refill(int64_t now) {
  level_ = LevelAt(now);
  time_ = now;  // set back too, so that a clock moved back gives nothing
  return level_ >= full_;
}

bool TokenBucket::Empty(int64_t now) {
  Refill(now);
  return level_ < cost_;
}

void TokenBucket::Spend(int64_t now) {
  Refill(now);
  level_ = std::max<int64_t>(level_ - cost_, 0);
}

}  // namespace vt
