// What watches a server's HTTP view in the HTTP row of the load benchmark,
// over TLS with Basic authentication (see http_credentials.h): a Prometheus
// server scraping /metrics every second and a headless browser with the
// status page open (it asks for the status and the sessions every 2 s), the
// password in the page's address and the test CA's certificate not checked.
// Both are the machine's own programs, started here on loopback and stopped
// when this ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/load/http_credentials.h"

namespace vt::load {

struct Scrapes {
  int succeeded = 0;
  int attempted = 0;
};

class HttpWatchers {
 public:
  HttpWatchers(uint16_t http_port, const HttpCredentials& credentials);
  ~HttpWatchers();
  HttpWatchers(const HttpWatchers&) = delete;
  HttpWatchers& operator=(const HttpWatchers&) = delete;

  // Empty when both run; otherwise what did not start.
  const std::string& error() const { return error_; }
  // Prometheus's own count of its scrapes of the view so far (its `up`).
  Scrapes CountScrapes() const;
  // The browser shows the status page, not an error (its DevTools' title).
  bool BrowserOnPage() const;

 private:
  std::filesystem::path dir_;
  uint16_t prometheus_port_ = 0;
  pid_t prometheus_ = -1;
  pid_t browser_ = -1;
  std::string error_;
};

}  // namespace vt::load
