/*
 * Puts a server under many client connections and times it from the client side. The two timed
 * loads share one plan: worker threads meet at a barrier that stamps one start time, then run an
 * epoll loop over connections of their own, sending with Send and collecting answers with Gather.
 * The first error lands in a shared Failure that the loops poll, and results are merged after the
 * threads are joined. Idle sessions are opened by several threads too, but without a barrier or
 * timing.
 */
#include "bench/load/load_run.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "bench/load/wire.h"
#include "platform/socket.h"
#include "protocol/command_codes.h"

namespace vt::load {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using TimePoint = steady_clock::time_point;

double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  return sorted[static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1))];
}

// The first failure of a run, shared by its threads; once set, all stop.
class Failure {
 public:
  void Set(std::string what) {
    std::lock_guard lock(mutex_);
    // Later failures may be consequences of the first, so they leave its text alone. The text is
    // in place before the flag goes up, so a thread that sees failed() finds the reason in text().
    if (text_.empty()) text_ = std::move(what);
    failed_ = true;
  }
  bool failed() const { return failed_; }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::atomic<bool> failed_ = false;
};

// All threads wait here until each is ready; the last to arrive stamps the
// common start time.
struct StampStart {
  TimePoint* start;
  void operator()() noexcept { *start = steady_clock::now(); }
};
using StartLine = std::barrier<StampStart>;

struct Busy {
  int fd = -1;
  Answer answer;
  TimePoint sent;
};

// Reads what has arrived for `conn`; true once its whole answer is there.
bool Gather(Busy& conn, std::string* error) {
  int sys_error = 0;
  const ssize_t n = ReceiveSome(conn.fd, conn.answer.bytes.data() + conn.answer.got,
                                conn.answer.bytes.size() - conn.answer.got, &sys_error);
  // Not an error: with nothing more to read, *error stays empty, and callers tell this wait from a
  // failure by that. A partly received answer returns false the same way and goes on at `got` next
  // time.
  if (n < 0 && sys_error == EAGAIN) return false;
  if (n <= 0) {
    *error = n == 0 ? "the server closed a connection" : std::strerror(sys_error);
    return false;
  }
  conn.answer.got += static_cast<size_t>(n);
  return conn.answer.Complete();
}

bool Send(Busy& conn, const Request& request) {
  int error = 0;
  conn.answer.got = 0;
  // Stamped before the send, so the latency includes the system call. A short send counts as a
  // failure, since nothing here keeps the unsent rest.
  conn.sent = steady_clock::now();
  return SendSome(conn.fd, request.bytes.data(), request.size, &error) ==
         static_cast<ssize_t>(request.size);
}

struct ThreadLoad {
  std::vector<double> latencies_us;
  uint64_t answers = 0;
};

void LoadThread(uint16_t port, int first, int count, const std::string& prefix,
                StartLine& start_line, const TimePoint& start, milliseconds warmup,
                milliseconds measure, Failure& failure, ThreadLoad& out) {
  // Sized once and never resized: epoll keeps pointers to these elements.
  std::vector<Busy> conns(static_cast<size_t>(count));
  const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < count && !failure.failed(); ++i) {
    std::string error;
    Busy& conn = conns[static_cast<size_t>(i)];
    conn.fd = ConnectAndLogIn(port, prefix + std::to_string(first + i), &error);
    if (conn.fd < 0) {
      failure.Set("LOGIN: " + error);
      break;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &conn;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, conn.fd, &event);
  }
  // A thread whose login failed comes here too. Leaving without arriving would keep the other
  // threads waiting at the barrier for ever.
  start_line.arrive_and_wait();  // every connection of every thread logged in

  const Request request = ReadRequest();
  // With 500 ms of warm-up and 3000 ms measured, an answer counts when it completes from 500 ms up
  // to, but not including, 3500 ms after the start, even if its request left during the warm-up.
  const TimePoint counted_from = start + warmup;
  const TimePoint end = counted_from + measure;
  std::vector<uint8_t> reference;  // the data of the first answer
  out.latencies_us.reserve(1 << 20);
  for (Busy& conn : conns) {
    if (!failure.failed() && !Send(conn, request)) failure.Set("a request could not be sent");
  }
  epoll_event events[256];
  while (!failure.failed()) {
    // The 10 ms timeout lets the loop notice the end, or another thread's failure, when no answer
    // arrives.
    const int n = epoll_wait(epoll_fd, events, 256, 10);
    const TimePoint now = steady_clock::now();
    if (now >= end) break;
    for (int e = 0; e < n; ++e) {
      Busy& conn = *static_cast<Busy*>(events[e].data.ptr);
      std::string error;
      if (!Gather(conn, &error)) {
        if (!error.empty()) failure.Set(error);
        continue;
      }
      const TimePoint done = steady_clock::now();
      if (const char* wrong = CheckReadAnswer(conn.answer)) {
        failure.Set(wrong);
        break;
      }
      const uint8_t* data = &conn.answer.bytes[kAnswerDataOffset];
      if (reference.empty()) reference.assign(data, data + kReadCount);
      if (std::memcmp(reference.data(), data, kReadCount) != 0) {
        failure.Set("READ answered other bytes than before");
        break;
      }
      // The end is tested again per answer, because a batch taken just before it may be worked
      // through after it.
      if (done >= counted_from && done < end) {
        out.latencies_us.push_back(
            std::chrono::duration<double, std::micro>(done - conn.sent).count());
        ++out.answers;
      }
      if (!Send(conn, request)) failure.Set("a request could not be sent");
    }
  }
  for (Busy& conn : conns) {
    if (conn.fd >= 0) close(conn.fd);
  }
  close(epoll_fd);
}

}  // namespace

LoadResult RunLoad(uint16_t port, int connections, int threads, milliseconds warmup,
                   milliseconds measure, const std::string& name_prefix) {
  // No thread is left without a connection. clamp needs `connections` to be at least 1.
  threads = std::clamp(threads, 1, connections);
  TimePoint start;
  StartLine start_line(threads, StampStart{&start});
  Failure failure;
  std::vector<ThreadLoad> loads(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  int first = 0;
  for (int t = 0; t < threads; ++t) {
    // The remainder goes to the first threads, one each: 10 connections on 4 threads give 3, 3, 2
    // and 2, with name numbers starting at 0, 3, 6 and 8.
    const int count = connections / threads + (t < connections % threads ? 1 : 0);
    workers.emplace_back([&, t, first, count] {
      LoadThread(port, first, count, name_prefix, start_line, start, warmup, measure, failure,
                 loads[static_cast<size_t>(t)]);
    });
    first += count;
  }
  for (auto& worker : workers) worker.join();

  LoadResult result;
  if (failure.failed()) {
    result.error = failure.text();
    return result;
  }
  std::vector<double> all;
  for (ThreadLoad& load : loads) {
    all.insert(all.end(), load.latencies_us.begin(), load.latencies_us.end());
    result.answers += load.answers;
  }
  std::sort(all.begin(), all.end());
  result.requests_per_second =
      static_cast<double>(result.answers) / std::chrono::duration<double>(measure).count();
  result.p50_us = Percentile(all, 0.50);
  result.p99_us = Percentile(all, 0.99);
  return result;
}

bool IdleSessions::Grow(uint16_t port, size_t count, const std::string& name_prefix,
                        std::string* error) {
  if (count <= fds_.size()) return true;
  const size_t first = fds_.size();
  const size_t missing = count - first;
  constexpr size_t kThreads = 8;
  std::vector<std::vector<int>> made(kThreads);
  Failure failure;
  std::vector<std::thread> workers;
  for (size_t t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      // Each thread takes every eighth number: for 10 missing sessions thread 0 opens 0 and 8,
      // thread 1 opens 1 and 9. Names go on from the sessions already held.
      for (size_t i = t; i < missing && !failure.failed(); i += kThreads) {
        std::string why;
        const int fd = ConnectAndLogIn(port, name_prefix + std::to_string(first + i), &why);
        if (fd < 0) {
          failure.Set(why);
          return;
        }
        made[t].push_back(fd);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  // Sessions opened before a failure are kept as well, so Close() or the destructor closes them.
  for (auto& fds : made) fds_.insert(fds_.end(), fds.begin(), fds.end());
  if (failure.failed()) *error = failure.text();
  return !failure.failed();
}

void IdleSessions::Close() {
  for (int fd : fds_) close(fd);
  fds_.clear();
}

BurstResult RunBurst(uint16_t port, int clients, int threads, const std::string& name_prefix) {
  threads = std::clamp(threads, 1, clients);
  TimePoint start;
  StartLine start_line(threads, StampStart{&start});
  Failure failure;
  std::atomic<int> logged_in = 0;
  std::atomic<int64_t> last_ns = 0;
  std::vector<std::thread> workers;
  int first = 0;
  for (int t = 0; t < threads; ++t) {
    const int count = clients / threads + (t < clients % threads ? 1 : 0);
    workers.emplace_back([&, first, count] {
      struct Client {
        int fd = -1;
        bool sent = false;
        Busy busy;
      };
      std::vector<Client> mine(static_cast<size_t>(count));
      std::vector<Request> logins;
      // Built before the barrier, so that encoding the logins takes no time from the burst.
      for (int i = 0; i < count; ++i)
        logins.push_back(LoginRequest(name_prefix + std::to_string(first + i)));
      const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
      start_line.arrive_and_wait();
      for (Client& c : mine) {
        c.fd = ConnectLoopback(port, false);
        if (c.fd < 0) {
          failure.Set(std::string("connect: ") + std::strerror(errno));
          break;
        }
        c.busy.fd = c.fd;
        epoll_event event{};
        // A socket turns writable once its connect has ended, well or badly; SO_ERROR then tells
        // which.
        event.events = EPOLLOUT;
        event.data.ptr = &c;
        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c.fd, &event);
      }
      int left = count;
      const TimePoint give_up = steady_clock::now() + std::chrono::seconds(30);
      epoll_event events[256];
      while (left > 0 && !failure.failed() && steady_clock::now() < give_up) {
        const int n = epoll_wait(epoll_fd, events, 256, 100);
        for (int e = 0; e < n; ++e) {
          Client& c = *static_cast<Client*>(events[e].data.ptr);
          if (!c.sent) {
            int error = 0;
            socklen_t len = sizeof error;
            getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
            const size_t index = static_cast<size_t>(&c - mine.data());
            if (error != 0 || !Send(c.busy, logins[index])) {
              failure.Set(std::string("connect: ") + std::strerror(error));
              break;
            }
            c.sent = true;
            epoll_event event{};
            // A socket with nothing to send stays writable, so keeping EPOLLOUT would wake the
            // loop again and again while the answer is awaited.
            event.events = EPOLLIN;
            event.data.ptr = &c;
            epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &event);
            continue;
          }
          std::string error;
          if (!Gather(c.busy, &error)) {
            if (!error.empty()) failure.Set(error);
            continue;
          }
          if (const char* wrong = CheckLoginAnswer(c.busy.answer)) {
            failure.Set(wrong);
            break;
          }
          const int64_t ns =
              std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now() - start)
                  .count();
          int64_t seen = last_ns.load();
          // Keeps the largest time of all threads. A failed exchange reloads `seen`: if 7,000,000
          // ns is stored while this thread brings 6,000,000, the loop ends and 7,000,000 stays.
          while (ns > seen && !last_ns.compare_exchange_weak(seen, ns)) {
          }
          ++logged_in;
          --left;
          // The socket stays open but is no longer watched, so a later event on it cannot be
          // counted as a second login.
          epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
        }
      }
      if (left > 0 && !failure.failed()) failure.Set("not every client logged in within 30 s");
      // Threads that failed arrive here too, or the others would hang. The barrier stamps `start`
      // a second time, which does no harm because the login times have been taken by then.
      start_line.arrive_and_wait();  // all stay connected until the last is in
      for (Client& c : mine) {
        if (c.fd >= 0) close(c.fd);
      }
      close(epoll_fd);
    });
    first += count;
  }
  for (auto& worker : workers) worker.join();
  BurstResult result;
  result.logged_in = logged_in.load();
  result.last_login_ms = static_cast<double>(last_ns.load()) / 1e6;
  if (failure.failed()) result.error = failure.text();
  return result;
}

int64_t ListenOverflows() {
  std::ifstream netstat("/proc/net/netstat");
  std::string names, values;
  // The file holds pairs of lines, names and then values, both opening with the same prefix, so
  // walking them in step matches them: `TcpExt: A ListenOverflows` over `TcpExt: 4 7` gives 7. A
  // missing name ends in -1 as well.
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream name_words(names), value_words(values);
    std::string name, value;
    while (name_words >> name && value_words >> value) {
      if (name == "ListenOverflows") return std::stoll(value);
    }
  }
  return -1;
}

}  // namespace vt::load
