// The server's figures as Prometheus metrics: one registry (prometheus-cpp)
// holding every family, brought up to date from the server's counters, the
// key watch and /proc each time the text is asked for, then serialised in
// the text exposition format. The control channel's `metrics` answer and the
// HTTP listener's /metrics are this same text.
//
// Every labelled series exists from the start at 0, and label values are
// snake_case. vtserver_up is 1 only while the server listens and the key
// answers over at least one of its paths (or no key is watched).
//
// Ownership: borrows the server and the key watch, which must outlive it.
// Loop thread only: Text() reads the server's state.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/duration_histogram.h"
#include "server/server_counters.h"

namespace vt {

class KeyWatch;
class SessionServer;

// "bad magic" -> "bad_magic": lower case, every run of other characters one '_'.
std::string SnakeCase(const std::string& text);

class ServerMetrics {
 public:
  ServerMetrics(const SessionServer& server, std::string version, int64_t started_at);
  ServerMetrics(const ServerMetrics&) = delete;
  ServerMetrics& operator=(const ServerMetrics&) = delete;

  // Adds the key's families (reachability per path); the key transaction
  // histogram is there either way.
  void set_key_watch(const KeyWatch* watch);
  // A gauge another part of the program owns (the HTTP view's state), read
  // each time the text is made. Loop thread; `read` must outlive this.
  void AddGauge(const std::string& name, const std::string& help, std::function<double()> read);
  std::string Text();

 private:
  // A counter fed from a running total kept elsewhere.
  struct CounterSeries {
    prometheus::Counter* counter = nullptr;
    uint64_t seen = 0;
    void Follow(uint64_t total);
  };
  // A histogram fed from a DurationHistogram.
  struct HistogramSeries {
    prometheus::Histogram* histogram = nullptr;
    DurationHistogram::Counts seen;
    void Follow(const DurationHistogram::Counts& now);
  };

  void Update();
  // A counter family labelled by reason, its series made as reasons come.
  struct ReasonSeries {
    prometheus::Family<prometheus::Counter>* family = nullptr;
    std::map<std::string, CounterSeries> by_reason;  // by the counters' reason text
  };
  CounterSeries& ByReason(ReasonSeries& series, const std::string& reason);

  const SessionServer& server_;
  int64_t started_at_;
  const KeyWatch* key_watch_ = nullptr;
  std::shared_ptr<prometheus::Registry> registry_;

  prometheus::Gauge* up_ = nullptr;
  prometheus::Gauge* listening_ = nullptr;
  prometheus::Gauge* uptime_ = nullptr;
  prometheus::Gauge* sessions_ = nullptr;
  prometheus::Gauge* connections_ = nullptr;
  CounterSeries accepted_;
  std::array<CounterSeries, kRequestFamilyNames.size()> requests_;
  ReasonSeries invalid_frames_;
  CounterSeries logins_accepted_;
  CounterSeries logins_refused_;
  std::array<CounterSeries, kSessionEndNames.size()> sessions_closed_;
  prometheus::Gauge* guard_penalised_ = nullptr;
  CounterSeries guard_refusals_;
  CounterSeries guard_penalised_requests_;
  CounterSeries guard_connections_refused_;
  prometheus::Gauge* guard_budget_left_ = nullptr;
  prometheus::Gauge* guard_budget_empty_ = nullptr;
  CounterSeries guard_budget_requests_;
  CounterSeries guard_pair_requests_;
  CounterSeries guard_penalties_;
  // The login guard's shares by network and its full table: counts only.
  prometheus::Gauge* guard_networks_spent_ = nullptr;
  prometheus::Gauge* guard_networks_tracked_ = nullptr;
  CounterSeries guard_share_requests_;
  CounterSeries guard_table_full_refused_;
  CounterSeries guard_table_full_asked_;
  CounterSeries tls_handshakes_;
  ReasonSeries tls_failures_;
  // The TLS port's client rules and certificate.
  prometheus::Gauge* tls_crl_next_update_ = nullptr;
  prometheus::Gauge* tls_listening_ = nullptr;
  prometheus::Gauge* tls_certificate_expiry_ = nullptr;
  std::array<HistogramSeries, kRequestFamilyNames.size()> request_durations_;
  HistogramSeries key_durations_;
  prometheus::Family<prometheus::Gauge>* key_reachable_family_ = nullptr;
  std::array<prometheus::Gauge*, 2> key_reachable_{};
  std::array<prometheus::Gauge*, 2> key_not_answering_{};
  // process_*
  prometheus::Counter* cpu_seconds_ = nullptr;
  double cpu_seen_ = 0;
  prometheus::Gauge* resident_ = nullptr;
  prometheus::Gauge* virtual_ = nullptr;
  prometheus::Gauge* open_fds_ = nullptr;
  prometheus::Gauge* max_fds_ = nullptr;
  prometheus::Gauge* start_time_ = nullptr;
  std::vector<std::pair<prometheus::Gauge*, std::function<double()>>> added_gauges_;
};

}  // namespace vt
