// How long something took, counted into fixed buckets from 20 µs to 10 s:
// request handling on the loop, key transactions on whichever thread talks
// to the key. Recording is a few relaxed atomic additions and never waits,
// so any thread may record while another reads; a reader sees each bucket
// as it stood at some moment during the read, which is all a scrape needs.
//
// Ownership: plain value, neither copied nor moved (its counts are atomics).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vt {

// Upper bounds of the buckets, in seconds; a last bucket takes the rest.
inline constexpr std::array<double, 18> kDurationBuckets = {
    20e-6, 50e-6, 100e-6, 250e-6, 500e-6, 1e-3, 2.5e-3, 5e-3, 10e-3,
    25e-3, 50e-3, 100e-3, 250e-3, 500e-3, 1.0,  2.5,    5.0,  10.0};

class DurationHistogram {
 public:
  struct Counts {
    // Per bucket, not cumulative; the last is above the highest bound.
    std::array<uint64_t, kDurationBuckets.size() + 1> buckets{};
    uint64_t sum_nanoseconds = 0;
  };

  DurationHistogram() = default;
  DurationHistogram(const DurationHistogram&) = delete;
  DurationHistogram& operator=(const DurationHistogram&) = delete;

  void Record(std::chrono::nanoseconds took) {
    const auto nanoseconds = static_cast<uint64_t>(took.count() < 0 ? 0 : took.count());
    size_t bucket = 0;
    while (bucket < kDurationBuckets.size() &&
           static_cast<double>(nanoseconds) > kDurationBuckets[bucket] * 1e9) {
      ++bucket;
    }
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
    sum_nanoseconds_.fetch_add(nanoseconds, std::memory_order_relaxed);
  }

  Counts Read() const {
    Counts counts;
    for (size_t i = 0; i < buckets_.size(); ++i) {
      counts.buckets[i] = buckets_[i].load(std::memory_order_relaxed);
    }
    counts.sum_nanoseconds = sum_nanoseconds_.load(std::memory_order_relaxed);
    return counts;
  }

 private:
  std::array<std::atomic<uint64_t>, kDurationBuckets.size() + 1> buckets_{};
  std::atomic<uint64_t> sum_nanoseconds_{0};
};

}  // namespace vt
