/*
 * Prices the HTTP view by putting the same load on two servers and printing the ratio of their
 * rates. The credentials come first because their settings start the first server, and the
 * watchers need the HTTP port that server reports. The measured runs then alternate between the
 * two servers, and the report comes last, together with the check that the watchers really reached
 * the view. A setup failure prints its cause and returns 1 before any load is run.
 */
#include "bench/load/http_row.h"

#include <fmt/core.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench/load/daemon_process.h"
#include "bench/load/http_credentials.h"
#include "bench/load/http_watchers.h"
#include "bench/load/load_run.h"
#include "bench/load/report.h"

namespace vt::load {

int RunHttp(const std::string& program, const HttpRowOptions& options) {
  // Declared first and so destroyed last: the server and the watchers are given paths into its
  // temporary folder.
  const HttpCredentials credentials;
  if (credentials.settings().empty()) {
    fmt::print(stderr, "vt_load: cannot make the HTTP view's certificate and users\n");
    return 1;
  }
  DaemonProcess on(program, {"--emulate-key"}, "HttpListen=127.0.0.1:0\n" + credentials.settings());
  DaemonProcess off(program);
  if (on.port() == 0 || on.http_port() == 0 || off.port() == 0) {
    fmt::print(stderr, "vt_load: {}{}\n", on.error(), off.error());
    return 1;
  }
  HttpWatchers watchers(on.http_port(), credentials);
  if (!watchers.error().empty()) {
    fmt::print(stderr, "vt_load: {}\n", watchers.error());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // both watchers at work
  const std::vector<Target> targets = {{"view on, TLS+auth, watched", on.port(), on.pid()},
                                       {"HTTP view off", off.port(), off.pid()}};
  fmt::print(
      "\nREAD(240) with the HTTP view over TLS with Basic authentication, Prometheus scraping "
      "it every 1 s and the status page open: the median of {} runs of {} s\n",
      options.repeat, options.measure.count() / 1000.0);
  Report report(targets);
  report.Header();
  std::vector<std::vector<LoadResult>> runs(targets.size());
  // Each run's on / off, the two measured back to back: the machine is
  // shared, and its load changes less within a pair than across the runs.
  std::vector<double> ratios;
  int run = 0;
  for (int r = 0; r < options.repeat; ++r) {
    for (size_t turn = 0; turn < targets.size(); ++turn) {
      // With two targets, run 0 goes 0, 1 and run 1 goes 1, 0; i files each result under its
      // target whatever the turn.
      const size_t i = r % 2 == 0 ? turn : targets.size() - 1 - turn;  // neither always first
      runs[i].push_back(RunLoad(targets[i].port, 64, options.threads, options.warmup,
                                options.measure, fmt::format("h{}-", run++)));
    }
    // A rate of zero would make this a division by zero, so such a pair adds no ratio.
    if (runs[1].back().requests_per_second > 0) {
      ratios.push_back(runs[0].back().requests_per_second / runs[1].back().requests_per_second);
    }
  }
  std::vector<LoadResult> results;
  for (auto& target_runs : runs) results.push_back(Median(std::move(target_runs)));
  const bool loaded = report.Load("64 connections", results);
  // Sorted for the median below: three ratios give index 1, an even count gives the upper of the
  // middle two.
  std::sort(ratios.begin(), ratios.end());
  if (loaded && results[1].requests_per_second > 0 && !ratios.empty()) {
    fmt::print("  on / off: {:.3f} of the medians; {:.3f}, the median of the runs' pairs\n",
               results[0].requests_per_second / results[1].requests_per_second,
               ratios[ratios.size() / 2]);
  }
  const Scrapes scrapes = watchers.CountScrapes();
  const bool page = watchers.BrowserOnPage();
  fmt::print(
      "  Prometheus: {} of {} scrapes over TLS with Basic authentication succeeded; the "
      "browser {}\n",
      scrapes.succeeded, scrapes.attempted,
      page ? "shows the status page" : "does NOT show the status page");
  return loaded && scrapes.succeeded > 0 && page ? 0 : 1;
}

}  // namespace vt::load
