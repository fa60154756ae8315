/*
 * Turns running server totals into two series of per-second rates: Sample appends a snapshot of
 * the totals, and Json divides the difference between neighbouring snapshots by kStep.
 */
#include "operator/request_history.h"

#include "server/server_counters.h"

namespace vt {

void RequestHistory::Sample(const ServerCounters& counters) {
  Totals now{counters.requests_command_set + counters.requests_legacy, counters.logins_refused};
  for (const auto& [reason, count] : counters.invalid_frames) now.errors += count;
  for (const auto& [reason, count] : counters.tls_handshake_failures) now.errors += count;
  totals_.push_back(now);
  // 121 snapshots give 120 differences, hence the one extra.
  if (totals_.size() > kRates + 1) totals_.pop_front();
}

nlohmann::ordered_json RequestHistory::Json() const {
  nlohmann::ordered_json requests = nlohmann::ordered_json::array();
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  const double step = static_cast<double>(kStep.count());
  // Fewer than two snapshots give empty arrays. The division holds only if Sample is called every
  // kStep: at 5 s, totals of 100 and then 150 give 10.0.
  for (size_t i = 1; i < totals_.size(); ++i) {
    // A restart of the counters (none today) would read as nought, not negative.
    auto rate = [step](uint64_t now, uint64_t before) {
      return now >= before ? static_cast<double>(now - before) / step : 0.0;
    };
    requests.push_back(rate(totals_[i].requests, totals_[i - 1].requests));
    errors.push_back(rate(totals_[i].errors, totals_[i - 1].errors));
  }
  return {{"step_seconds", kStep.count()},
          {"requests_per_second", std::move(requests)},
          {"errors_per_second", std::move(errors)}};
}

}  // namespace vt
