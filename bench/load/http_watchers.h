// What watches a server's HTTP view in the HTTP row of the load benchmark:
// a Prometheus server scraping /metrics every second and a headless browser
// with the status page open (it asks for the status and the sessions every
// 2 s). Both are the machine's own programs, started here on loopback and
// stopped when this ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vt::load {

class HttpWatchers {
 public:
  explicit HttpWatchers(uint16_t http_port);
  ~HttpWatchers();
  HttpWatchers(const HttpWatchers&) = delete;
  HttpWatchers& operator=(const HttpWatchers&) = delete;

  // Empty when both run; otherwise what did not start.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  pid_t prometheus_ = -1;
  pid_t browser_ = -1;
  std::string error_;
};

}  // namespace vt::load
