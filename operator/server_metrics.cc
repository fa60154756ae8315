/*
 * Keeps a Prometheus registry in step with figures that the server, the key watch and the process
 * hold elsewhere, and serialises it on request. The constructor registers the families and keeps
 * raw pointers to series that the registry owns; Text calls Update, which brings them to the
 * present values, and then serialises. Gauges are simply set. Counters and histograms can only be
 * added to, so the last total seen is remembered beside each and the difference is added. Update
 * uses the key gauges whenever a watch is set, so a watch has to come in through set_key_watch,
 * which makes them.
 */
#include "operator/server_metrics.h"

#include <prometheus/text_serializer.h>

#include <cctype>
#include <limits>
#include <optional>

#include "device/key_watch.h"
#include "operator/process_figures.h"
#include "protocol/frame_codec.h"
#include "server/session_server.h"
#include "server/tls_context.h"

namespace vt {
namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::BuildHistogram;

// The frame errors that get a series at construction; one left out here would get its series only
// when it is first counted.
constexpr FrameError kFrameErrors[] = {FrameError::kShortRead, FrameError::kBadMagic,
                                       FrameError::kBadLength, FrameError::kShortRest,
                                       FrameError::kBadCheck};

// Built once and shared by the request and key histograms. Follow hands over a DurationHistogram's
// counts position by position, so the boundaries must be that histogram's own, in the same order.
const prometheus::Histogram::BucketBoundaries& Buckets() {
  static const prometheus::Histogram::BucketBoundaries buckets(kDurationBuckets.begin(),
                                                               kDurationBuckets.end());
  return buckets;
}

std::string PathLabel(DevicePath path) {
  return path == DevicePath::kDriverPort ? "driver_port" : "usb_interface";
}

}  // namespace

// A '_' is written only after a character that is not one, which merges runs and drops leading
// ones; the last loop drops a trailing one. " Bad--magic!" gives "bad_magic", and a text without
// letters or digits gives an empty string.
std::string SnakeCase(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A plain char may be negative for bytes above 127, and std::isalnum and std::tolower are
    // undefined for negative values other than EOF.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0) {
      out += static_cast<char>(std::tolower(byte));
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// Adds only what came since the last call: totals of 5, 5 and 8 add 5, 0 and 3. A total below seen
// adds nothing and becomes the new base, since a Prometheus counter cannot go down.
void ServerMetrics::CounterSeries::Follow(uint64_t total) {
  if (total > seen) counter->Increment(static_cast<double>(total - seen));
  seen = total;
}

// Hands over the observations made since the last call, bucket by bucket: counts of 1 and 2 after
// 1 and 0 give increments of 0 and 2. ObserveMultiple wants each bucket's own count, not a
// cumulative one, and one entry more than there are boundaries, the last being for +Inf.
void ServerMetrics::HistogramSeries::Follow(const DurationHistogram::Counts& now) {
  std::vector<double> increments(now.buckets.size());
  bool any = false;
  for (size_t i = 0; i < now.buckets.size(); ++i) {
    increments[i] = static_cast<double>(now.buckets[i] - seen.buckets[i]);
    any = any || increments[i] > 0;
  }
  if (!any) return;
  // The sum is kept in whole nanoseconds and exported in seconds, the unit of the boundaries and
  // of the metric names.
  histogram->ObserveMultiple(increments,
                             static_cast<double>(now.sum_nanoseconds - seen.sum_nanoseconds) / 1e9);
  seen = now;
}

ServerMetrics::ServerMetrics(const SessionServer& server, std::string version, int64_t started_at)
    : server_(server),
      started_at_(started_at),
      registry_(std::make_shared<prometheus::Registry>()) {
  prometheus::Registry& r = *registry_;
  // Add({}) makes the family's single series without labels. The registry owns it and does not
  // move it, so the pointer is good for as long as registry_ lives.
  auto gauge = [&](const char* name, const char* help) {
    return &BuildGauge().Name(name).Help(help).Register(r).Add({});
  };
  auto counter = [&](const char* name, const char* help) {
    return &BuildCounter().Name(name).Help(help).Register(r).Add({});
  };
  // No pointer is kept, since the value stays 1 and the information is in the label.
  BuildGauge()
      .Name("vtserver_build_info")
      .Help("always 1; the version of this server in its label")
      .Register(r)
      .Add({{"version", std::move(version)}})
      .Set(1);
  up_ = gauge("vtserver_up", "1 while the server listens and the key answers, else 0");
  listening_ = gauge("vtserver_listening", "1 while the server listens on its port");
  uptime_ = gauge("vtserver_uptime_seconds", "seconds since the program started");
  sessions_ = gauge("vtserver_sessions", "sessions (rows of the session list)");
  connections_ = gauge("vtserver_connections", "open client connections, with a session or not");
  accepted_.counter = counter("vtserver_connections_accepted_total", "client connections accepted");
  auto& requests = BuildCounter()
                       .Name("vtserver_requests_total")
                       .Help("valid frames handed to a command family")
                       .Register(r);
  auto& durations = BuildHistogram()
                        .Name("vtserver_request_duration_seconds")
                        .Help("time from a valid frame's dispatch until its family has handled it")
                        .Register(r);
  // The index is the RequestFamily value, by which Update finds the slots again, so
  // kRequestFamilyNames has to follow the order of that enum.
  for (size_t i = 0; i < kRequestFamilyNames.size(); ++i) {
    requests_[i].counter = &requests.Add({{"family", kRequestFamilyNames[i]}});
    request_durations_[i].histogram =
        &durations.Add({{"family", kRequestFamilyNames[i]}}, Buckets());
  }
  invalid_frames_.family = &BuildCounter()
                                .Name("vtserver_invalid_frames_total")
                                .Help("frames that failed validation, by reason")
                                .Register(r);
  // Makes the known reasons now, so that they are exported as 0 before the first bad frame. The
  // lookup goes by the raw text, so a count reaches one of these series only under exactly the
  // same text.
  for (FrameError error : kFrameErrors) ByReason(invalid_frames_, FrameErrorText(error));
  ByReason(invalid_frames_, kFrameDeadlineWhy);
  auto& logins =
      BuildCounter().Name("vtserver_logins_total").Help("LOGIN requests by outcome").Register(r);
  logins_accepted_.counter = &logins.Add({{"result", "accepted"}});
  logins_refused_.counter = &logins.Add({{"result", "refused"}});
  auto& closed = BuildCounter()
                     .Name("vtserver_sessions_closed_total")
                     .Help("sessions closed by reason")
                     .Register(r);
  // Update reads counters.sessions_closed by the same index, so the names have to stand in the
  // order of that array.
  for (size_t i = 0; i < kSessionEndNames.size(); ++i) {
    sessions_closed_[i].counter = &closed.Add({{"reason", kSessionEndNames[i]}});
  }
  guard_penalised_ = gauge("vtserver_guard_penalised_addresses",
                           "address blocks whose LOGIN and VERIFY are answered as refused now");
  guard_refusals_.counter =
      counter("vtserver_guard_refusals_total", "access codes or identifiers refused by the key");
  guard_penalised_requests_.counter =
      counter("vtserver_guard_penalised_requests_total",
              "LOGIN and VERIFY answered as refused without asking the key");
  guard_connections_refused_.counter = counter("vtserver_guard_connections_refused_total",
                                               "connections closed at accept: address not allowed");
  guard_budget_left_ =
      gauge("vtserver_guard_shared_budget", "refusals left to addresses without a recent login");
  guard_budget_empty_ = gauge("vtserver_guard_shared_budget_empty",
                              "1 from when the shared budget empties until it is full again");
  guard_budget_requests_.counter =
      counter("vtserver_guard_budget_requests_total",
              "LOGIN and VERIFY answered as refused for want of the shared budget");
  guard_pair_requests_.counter =
      counter("vtserver_guard_pair_requests_total",
              "LOGIN and VERIFY of a known client name let through during a penalty");
  guard_penalties_.counter = counter("vtserver_guard_penalties_total", "penalties started");
  // The shares by network and the full table: counts, no series per network.
  guard_networks_spent_ =
      gauge("vtserver_guard_networks_spent", "networks whose share of the shared budget is spent");
  guard_networks_tracked_ =
      gauge("vtserver_guard_networks_tracked", "networks whose share the login guard follows");
  guard_share_requests_.counter =
      counter("vtserver_guard_share_requests_total",
              "LOGIN and VERIFY answered as refused for want of their network's share");
  guard_table_full_refused_.counter =
      counter("vtserver_guard_table_full_refused_total",
              "LOGIN and VERIFY of newcomers the full table could not track, refused unasked");
  guard_table_full_asked_.counter =
      counter("vtserver_guard_table_full_asked_total",
              "LOGIN and VERIFY of newcomers the full table could not track, let through");
  tls_handshakes_.counter = counter("vtserver_tls_handshakes_total", "TLS handshakes completed");
  tls_failures_.family = &BuildCounter()
                              .Name("vtserver_tls_handshake_failures_total")
                              .Help("TLS handshakes that failed, by reason")
                              .Register(r);
  tls_crl_next_update_ =
      gauge("vtserver_tls_client_crl_next_update_seconds",
            "TlsClientCrl's next update (Unix time; past it every client certificate is refused), "
            "+Inf for a list without one, 0 without a list");
  tls_listening_ =
      gauge("vtserver_tls_listening",
            "1 while the TLS port listens, 0 when it is not open (TlsPort 0 or a fault)");
  tls_certificate_expiry_ =
      gauge("vtserver_tls_certificate_expiry_seconds",
            "the TLS port's certificate's notAfter (Unix time); 0 while the TLS port is closed");
  key_durations_.histogram = &BuildHistogram()
                                  .Name("vtserver_key_transaction_duration_seconds")
                                  .Help("time of one request to the key, answered or not")
                                  .Register(r)
                                  .Add({}, Buckets());
  // A bare counter without a CounterSeries, because CPU time is a fractional total and seen holds
  // whole numbers; Update follows it through cpu_seen_.
  cpu_seconds_ = counter("process_cpu_seconds_total", "user and system CPU time spent in seconds");
  resident_ = gauge("process_resident_memory_bytes", "resident memory size in bytes");
  virtual_ = gauge("process_virtual_memory_bytes", "virtual memory size in bytes");
  open_fds_ = gauge("process_open_fds", "number of open file descriptors");
  max_fds_ = gauge("process_max_fds", "maximum number of open file descriptors");
  start_time_ =
      gauge("process_start_time_seconds", "start time of the process since the epoch in seconds");
}

// The families are registered once, with the first watch that is not null. A later call changes
// only the pointer, and another watch goes on with the same gauges.
void ServerMetrics::set_key_watch(const KeyWatch* watch) {
  key_watch_ = watch;
  if (watch == nullptr || key_reachable_family_ != nullptr) return;
  key_reachable_family_ =
      &BuildGauge()
           .Name("vtserver_key_reachable")
           .Help("1 when the path reaches the key, 0 when not, -1 not yet known")
           .Register(*registry_);
  auto& not_answering = BuildGauge()
                            .Name("vtserver_key_not_answering")
                            .Help(
                                "1 while the key kept the path's last exchange waiting past the "
                                "answer timeout (requests then fail at once, as with no key), "
                                "else 0")
                            .Register(*registry_);
  // A path's enum value is its index in the two arrays, which hold two entries; a third DevicePath
  // would need them widened.
  for (DevicePath path : kDevicePaths) {
    key_reachable_[static_cast<size_t>(path)] =
        &key_reachable_family_->Add({{"path", PathLabel(path)}});
    key_not_answering_[static_cast<size_t>(path)] = &not_answering.Add({{"path", PathLabel(path)}});
  }
}

// Finds the series by the raw reason and makes it, with its snake_case label, when the reason is
// new. The reference stays valid through later insertions, as std::map does not move its elements.
// Two texts that give the same label share one counter, because Add returns the series that
// exists, and each adds its own differences to it.
ServerMetrics::CounterSeries& ServerMetrics::ByReason(ReasonSeries& series,
                                                      const std::string& reason) {
  auto it = series.by_reason.find(reason);
  if (it != series.by_reason.end()) return it->second;
  CounterSeries& added = series.by_reason[reason];
  added.counter = &series.family->Add({{"reason", SnakeCase(reason)}});
  return added;
}

void ServerMetrics::Update() {
  const ServerCounters& counters = server_.counters();
  // Without a watch the key counts as answering, so vtserver_up follows listening alone. With one,
  // a single path that is reachable and not kept waiting is enough.
  bool key_answers = key_watch_ == nullptr;
  if (key_watch_ != nullptr) {
    for (DevicePath path : kDevicePaths) {
      const DevicePathState& state = key_watch_->state(path);
      // reachable is an optional, and an empty one compared with true is false, so a path not yet
      // known does not count as answering.
      key_answers = key_answers || (state.reachable == true && !state.not_answering);
      // The outer test asks whether the state is known, the inner one what it is; testing only the
      // first would export an unreachable path as 1.
      key_reachable_[static_cast<size_t>(path)]->Set(state.reachable ? (*state.reachable ? 1 : 0)
                                                                     : -1);
      key_not_answering_[static_cast<size_t>(path)]->Set(state.not_answering ? 1 : 0);
    }
    key_durations_.Follow(key_watch_->transaction_durations().Read());
  }
  up_->Set(server_.listening() && key_answers ? 1 : 0);
  listening_->Set(server_.listening() ? 1 : 0);
  // started_at_ has to be in seconds of the same clock as server_.Now(), or the difference is no
  // uptime.
  uptime_->Set(static_cast<double>(server_.Now() - started_at_));
  sessions_->Set(server_.RowCount());
  connections_->Set(static_cast<double>(server_.ConnectionCount()));
  accepted_.Follow(counters.connections_accepted);
  // The two counts are separate fields, so each is matched to its slot by hand. A further family
  // needs a line of its own here, while the loop over the durations would take it in by itself.
  requests_[static_cast<size_t>(RequestFamily::kCommandSet)].Follow(counters.requests_command_set);
  requests_[static_cast<size_t>(RequestFamily::kLegacy)].Follow(counters.requests_legacy);
  for (size_t i = 0; i < request_durations_.size(); ++i) {
    request_durations_[i].Follow(server_.request_durations(static_cast<RequestFamily>(i)).Read());
  }
  for (const auto& [reason, count] : counters.invalid_frames)
    ByReason(invalid_frames_, reason).Follow(count);
  logins_accepted_.Follow(counters.logins_accepted);
  logins_refused_.Follow(counters.logins_refused);
  for (size_t i = 0; i < sessions_closed_.size(); ++i) {
    sessions_closed_[i].Follow(counters.sessions_closed[i]);
  }
  // The figures are taken once, and the guard's series below are filled from this one copy.
  const LoginGuardFigures guard = server_.access_guard().guard().figures();
  guard_penalised_->Set(static_cast<double>(guard.penalised_now));
  guard_refusals_.Follow(guard.refusals);
  guard_penalised_requests_.Follow(guard.penalised_requests);
  guard_connections_refused_.Follow(guard.connections_refused);
  guard_budget_left_->Set(static_cast<double>(guard.shared_budget_left));
  guard_budget_empty_->Set(guard.shared_budget_empty ? 1.0 : 0.0);
  guard_budget_requests_.Follow(guard.budget_requests);
  guard_pair_requests_.Follow(guard.pair_requests);
  guard_penalties_.Follow(guard.penalties);
  guard_networks_spent_->Set(static_cast<double>(guard.networks_spent));
  guard_networks_tracked_->Set(static_cast<double>(guard.networks_tracked));
  guard_share_requests_.Follow(guard.share_requests);
  guard_table_full_refused_.Follow(guard.table_full_refused);
  guard_table_full_asked_.Follow(guard.table_full_asked);
  tls_handshakes_.Follow(counters.tls_handshakes);
  for (const auto& [reason, count] : counters.tls_handshake_failures) {
    ByReason(tls_failures_, reason).Follow(count);
  }
  tls_listening_->Set(server_.tls_listening() ? 1 : 0);
  // The certificate can be asked for its expiry only while there is a TLS context; the null test
  // has to stay in front.
  tls_certificate_expiry_->Set(
      server_.tls_context() != nullptr
          ? static_cast<double>(server_.tls_context()->certificate_not_after())
          : 0.0);
  const std::optional<int64_t> crl_next_update = server_.tls_crl_next_update();
  // Three cases: no value means no list and gives 0; the largest int64_t marks a list without a
  // next update and becomes infinity, so that it compares as later than any time; other values
  // pass as they are.
  tls_crl_next_update_->Set(!crl_next_update ? 0.0
                            : *crl_next_update == std::numeric_limits<int64_t>::max()
                                ? std::numeric_limits<double>::infinity()
                                : static_cast<double>(*crl_next_update));

  const ProcessFigures process = ReadProcessFigures();
  // cpu_seen_ keeps the highest reading, unlike seen in CounterSeries, which follows a total down.
  // After 2.0 a reading of 1.5 adds nothing, and a following 2.5 adds 0.5, not 1.0.
  if (process.cpu_seconds > cpu_seen_) cpu_seconds_->Increment(process.cpu_seconds - cpu_seen_);
  cpu_seen_ = std::max(cpu_seen_, process.cpu_seconds);
  resident_->Set(process.resident_bytes);
  virtual_->Set(process.virtual_bytes);
  open_fds_->Set(process.open_descriptors);
  max_fds_->Set(process.max_descriptors);
  start_time_->Set(process.start_time_seconds);
  // The callbacks run on the thread that asked for the text, so a slow one holds up the whole
  // answer.
  for (const auto& [gauge, read] : added_gauges_) gauge->Set(read());
}

// Registers the gauge at once but does not call read, which first runs in the next Text.
void ServerMetrics::AddGauge(const std::string& name, const std::string& help,
                             std::function<double()> read) {
  added_gauges_.emplace_back(&BuildGauge().Name(name).Help(help).Register(*registry_).Add({}),
                             std::move(read));
}

std::string ServerMetrics::Text() {
  // Has to come first: Collect takes the values as they stand in the registry, which would
  // otherwise be those of the previous call.
  Update();
  return prometheus::TextSerializer().Serialize(registry_->Collect());
}

}  // namespace vt
