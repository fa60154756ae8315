// The HTTP view under a crowd from one address: 200 slow holders from
// 127.0.0.1 (each sends a request head a byte a second and connects again
// as soon as it is closed) while a scraper at 127.0.0.2 asks for /metrics
// every 100 ms, each scrape given 2 s. Two rows from one run: the view with
// the limits it had before (32 connections, no share per address, 10 s for
// a request) and with today's (see http_listener.h).
//
// Printed: scrapes that succeeded, of those tried, per row. The program
// fails (exit 1) when today's row is below 99 %.
//
//   http_crowd_bench [SECONDS per row, default 20]
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "operator/http_listener.h"
#include "platform/open_file_limit.h"
#include "tests/support/connect_from.h"

namespace vt {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kHolders = 200;
constexpr milliseconds kScrapeEvery{100};
constexpr milliseconds kScrapeTimeout{2000};

// One GET /metrics from 127.0.0.2: answered 200 within kScrapeTimeout.
bool Scrape(uint16_t port) {
  const int fd = test::ConnectFrom("127.0.0.2", port, kScrapeTimeout);
  if (fd < 0) return false;
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    ssize_t n;
    const Clock::time_point end = Clock::now() + kScrapeTimeout;
    while (Clock::now() < end && (n = recv(fd, chunk, sizeof chunk, 0)) > 0) {
      answer.append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer.starts_with("HTTP/1.1 200") && answer.ends_with("vt_bench 1\n");
}

// The holders: one thread drives all of them, a byte each a second.
void Hold(uint16_t port, const std::atomic<bool>& stop) {
  static constexpr char kHead[] = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  std::vector<int> fds(kHolders, -1);
  std::vector<size_t> sent(kHolders, 0);
  Clock::time_point next_byte = Clock::now();
  while (!stop) {
    for (int i = 0; i < kHolders; ++i) {
      if (fds[i] >= 0) {
        pollfd p{fds[i], POLLIN, 0};
        char byte;
        if (poll(&p, 1, 0) == 1 && recv(fds[i], &byte, 1, MSG_DONTWAIT) <= 0) {
          close(fds[i]);
          fds[i] = -1;
        }
      }
      if (fds[i] < 0) {
        fds[i] = test::ConnectFrom("127.0.0.1", port);
        sent[i] = 0;
      }
    }
    if (Clock::now() >= next_byte) {
      for (int i = 0; i < kHolders; ++i) {
        if (fds[i] < 0) continue;
        const char byte = sent[i] < sizeof kHead - 1 ? kHead[sent[i]] : 'a';
        if (send(fds[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++sent[i];
      }
      next_byte += std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

struct Row {
  int tried = 0;
  int succeeded = 0;
};

Row Run(const HttpLimits& limits, std::chrono::seconds length) {
  HttpListener listener(limits);
  std::string why;
  if (!listener.Open("127.0.0.1:0", &why)) {
    std::fprintf(stderr, "http_crowd_bench: %s\n", why.c_str());
    std::exit(1);
  }
  listener.Publish(std::make_shared<HttpSnapshot>(HttpSnapshot{"vt_bench 1\n", "{}", "{}"}));
  std::atomic<bool> stop{false};
  std::thread holders([&] { Hold(listener.bound_port(), stop); });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the crowd in place
  Row row;
  const Clock::time_point end = Clock::now() + length;
  while (Clock::now() < end) {
    const Clock::time_point next = Clock::now() + kScrapeEvery;
    ++row.tried;
    row.succeeded += Scrape(listener.bound_port()) ? 1 : 0;
    std::this_thread::sleep_until(next);
  }
  stop = true;
  holders.join();
  return row;
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
  vt::RaiseOpenFileLimit();
  const std::chrono::seconds length(argc > 1 ? std::atoi(argv[1]) : 20);
  vt::HttpLimits before;
  before.max_connections = 32;
  before.per_address = 1u << 30;
  before.head_deadline = std::chrono::seconds(10);
  const vt::HttpLimits today;
  const vt::Row old_row = vt::Run(before, length);
  const vt::Row new_row = vt::Run(today, length);
  auto percent = [](const vt::Row& row) {
    return row.tried == 0 ? 0.0 : 100.0 * row.succeeded / row.tried;
  };
  std::printf("%d slow holders from 127.0.0.1, scrapes from 127.0.0.2 every %lld ms for %lld s:\n",
              vt::kHolders, static_cast<long long>(vt::kScrapeEvery.count()),
              static_cast<long long>(length.count()));
  std::printf("  before (32 connections, no share per address, 10 s): %d of %d scrapes (%.1f %%)\n",
              old_row.succeeded, old_row.tried, percent(old_row));
  std::printf("  today (%u connections, %u per address, %lld ms for a head): %d of %d (%.1f %%)\n",
              today.max_connections, today.per_address,
              static_cast<long long>(today.head_deadline.count()), new_row.succeeded, new_row.tried,
              percent(new_row));
  return percent(new_row) >= 99.0 ? 0 : 1;
}
