// The HTTP view's cost: two servers, one with the view on over TLS with
// Basic authentication (Prometheus scraping it every second, the status page
// open in a browser; see http_watchers.h), one with it off, taking turns at
// 64 connections asking READ(240). The ratio is on / off: of the medians,
// and the median of the runs' pairs. A run in which no scrape got through,
// or whose browser does not show the page, fails.
#pragma once

#include <chrono>
#include <string>

namespace vt::load {

struct HttpRowOptions {
  int repeat = 3;
  int threads = 4;
  std::chrono::milliseconds warmup{500};
  std::chrono::milliseconds measure{3000};
};

// 0 when it ran and both watchers saw the view; `program` is the vtserverd.
int RunHttp(const std::string& program, const HttpRowOptions& options);

}  // namespace vt::load
