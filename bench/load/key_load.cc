/*
 * Measures how a server behaves while its key is slow, stopped or under plain load, and while idle
 * sessions are swept. Clients keeps a log of each request's send and answer times, and Operator
 * times status requests on the control channel beside it. The runs log their clients in, start the
 * threads, let time pass or disturb the server, and join the threads before they read the logs.
 * The figures are worked out afterwards from the logged times, so the threads do no statistics
 * while they are measured. RunKeyCpu keeps no log and uses a shared count of reads and the
 * server's CPU clock instead.
 */
#include "bench/load/key_load.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "bench/load/load_run.h"
#include "bench/load/wire.h"
#include "platform/socket.h"

namespace vt::load {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using TimePoint = steady_clock::time_point;

double Ms(steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy, so the caller's order stays. The index is rounded down: for 200 values and
// 0.99 it is 0.99 * 199 = 197.01, so values[197]. An empty list gives 0.
double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Sends `request` and waits for its whole answer, looking at `quit` every
// 50 ms; false when quit, closed or broken.
bool Ask(int fd, const Request& request, Answer& answer, const std::atomic<bool>& quit) {
  int error = 0;
  // A request that does not go out whole in one call counts as a broken connection; there is no
  // second attempt for the rest.
  if (SendSome(fd, request.bytes.data(), request.size, &error) !=
      static_cast<ssize_t>(request.size)) {
    return false;
  }
  // The same Answer serves many requests, so what the last one left is discarded here.
  answer.got = 0;
  while (!answer.Complete()) {
    if (quit) return false;
    pollfd pfd{fd, POLLIN, 0};
    // A timeout is no failure: it only leads back to the look at quit, so a client can wait as
    // long as the key stays silent.
    if (poll(&pfd, 1, 50) <= 0) continue;
    const ssize_t n =
        ReceiveSome(fd, answer.bytes.data() + answer.got, answer.bytes.size() - answer.got, &error);
    if (n == 0 || (n < 0 && error != EAGAIN)) return false;
    if (n > 0) answer.got += static_cast<size_t>(n);
  }
  return true;
}

// The operator: asks the control channel for its status every 20 ms and
// keeps each answer's time. A request still waiting at the end counts with
// the time it has waited.
class Operator {
 public:
  explicit Operator(std::string path) : path_(std::move(path)) {}
  ~Operator() { Finish(); }

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  // Joins the thread before it returns the times, so the last request is among them. A second
  // call, such as the destructor's, finds nothing to join and is harmless.
  std::vector<double> Finish() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return times_;
  }
  // The last status's session count, -1 if unknown.
  int sessions() const { return sessions_; }

 private:
  void Run() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    // Without a connection no time is kept and sessions_ stays -1; the list Finish returns is then
    // empty.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return;
    }
    static const std::regex kSessions(R"("sessions":(\d+))");
    const std::string request = "{\"command\":\"status\"}\n";
    while (!quit_) {
      const TimePoint sent = steady_clock::now();
      if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
      std::string line;
      char c = 0;
      bool done = false;
      // Reads one byte at a time up to the newline that ends the answer, and wakes at least every
      // 20 ms to look at quit.
      while (!quit_ && !done) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0) continue;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') {
          done = true;
        } else {
          line += c;
        }
      }
      {
        // Recorded before done is checked, so a request cut off by Finish or by a closed channel
        // still adds the time it waited. Leaving those out would hide the longest waits.
        std::lock_guard lock(mutex_);
        times_.push_back(Ms(steady_clock::now() - sent));
      }
      if (!done) break;
      std::smatch match;
      if (std::regex_search(line, match, kSessions)) sessions_ = std::stoi(match[1]);
      // Counted from the send, not from the answer: after an answer in 5 ms it sleeps about 15 ms,
      // and after one in 30 ms the next request goes out at once.
      std::this_thread::sleep_until(sent + milliseconds(20));
    }
    close(fd);
  }

  std::string path_;
  std::thread thread_;
  std::atomic<bool> quit_ = false;
  std::atomic<int> sessions_ = -1;
  std::mutex mutex_;
  std::vector<double> times_;
};

// Logged-in clients, each on its own thread asking READ(240) until told to
// stop; every request's send and answer times are kept.
class Clients {
 public:
  struct Exchange {
    TimePoint sent;
    TimePoint answered;  // epoch when never answered
    int32_t result = 0;
  };

  // Clients are named by prefix and number, such as slow-0 and slow-1. On a failure the
  // connections made so far stay in fds_ for the destructor to close. Call it before Start, which
  // makes one thread for each connection.
  bool LogIn(uint16_t port, int count, const std::string& prefix, std::string* error) {
    for (int i = 0; i < count; ++i) {
      const int fd = ConnectAndLogIn(port, prefix + std::to_string(i), error);
      if (fd < 0) return false;
      fds_.push_back(fd);
    }
    // Sized before the threads exist: each thread then writes to its own element without a lock,
    // and no element moves under it. Read log() only after Stop has joined them.
    log_.resize(fds_.size());
    return true;
  }
  void Start() {
    for (size_t i = 0; i < fds_.size(); ++i) threads_.emplace_back([this, i] { Run(i); });
  }
  void Stop() {
    quit_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  // The threads must be joined before their sockets are closed, and a std::thread destroyed while
  // joinable would end the program. This also covers an early return between Start and Stop.
  ~Clients() {
    if (!threads_.empty()) Stop();
    for (int fd : fds_) close(fd);
  }
  const std::vector<std::vector<Exchange>>& log() const { return log_; }
  std::string error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void Run(size_t index) {
    const Request request = ReadRequest();
    Answer answer;
    std::vector<Exchange>& log = log_[index];
    while (!quit_) {
      Exchange exchange{.sent = steady_clock::now(), .answered = {}};
      const bool answered = Ask(fds_[index], request, answer, quit_);
      if (answered) {
        exchange.answered = steady_clock::now();
        // A non-null return is the text of what was wrong with the answer. The first such text
        // from any client is kept, and the client goes on asking.
        if (const char* wrong = OpenReadAnswer(answer, &exchange.result)) {
          std::lock_guard lock(mutex_);
          if (error_.empty()) error_ = wrong;
          answered_ok_ = false;
        }
      }
      // An unanswered request is logged too, with its epoch time, so that RunHungKey can count it.
      log.push_back(exchange);
      if (!answered) break;
    }
  }

  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::vector<std::vector<Exchange>> log_;
  std::atomic<bool> quit_ = false;
  mutable std::mutex mutex_;
  std::string error_;
  bool answered_ok_ = true;
};

}  // namespace

SlowKeyResult RunSlowKey(uint16_t port, const std::string& control_path, int clients,
                         milliseconds measure) {
  SlowKeyResult result;
  Clients load;
  if (!load.LogIn(port, clients, "slow-", &result.error)) return result;
  Operator op(control_path);
  load.Start();
  std::this_thread::sleep_for(milliseconds(1000));  // every client under way
  // Started after the warm-up, so the control times belong to the measured period.
  op.Start();
  const TimePoint begin = steady_clock::now();
  std::this_thread::sleep_for(measure);
  const TimePoint end = steady_clock::now();
  const std::vector<double> control = op.Finish();
  load.Stop();
  result.error = load.error();
  uint64_t total = 0;
  // Starts at the largest value so that the first client's count replaces it.
  result.least = UINT64_MAX;
  for (const auto& log : load.log()) {
    uint64_t n = 0;
    for (const auto& e : log) {
      // Counts an answer by when it arrived, even if its request went out before begin. An
      // unanswered request has the epoch as its time, which lies before begin, and so drops out.
      n += e.answered >= begin && e.answered < end && e.result == 0 ? 1 : 0;
      // Not limited to the measured time: failures during the warm-up count as well.
      result.not_served += e.answered != TimePoint{} && e.result != 0 ? 1 : 0;
    }
    total += n;
    result.busiest = std::max(result.busiest, n);
    result.least = std::min(result.least, n);
  }
  // 6000 answers in 3000 ms make 2000 a second. The measured interval is used because a sleep can
  // last longer than asked.
  result.requests_per_second = static_cast<double>(total) / (Ms(end - begin) / 1000.0);
  result.control_p50_ms = Percentile(control, 0.5);
  result.control_p99_ms = Percentile(control, 0.99);
  return result;
}

HungKeyResult RunHungKey(uint16_t port, const std::string& control_path, int clients,
                         milliseconds stopped, const std::function<void()>& stop,
                         const std::function<void()>& resume) {
  HungKeyResult result;
  Clients load;
  if (!load.LogIn(port, clients, "hung-", &result.error)) return result;
  load.Start();
  std::this_thread::sleep_for(milliseconds(1000));
  Operator op(control_path);
  op.Start();
  const TimePoint stop_time = steady_clock::now();
  stop();
  // A newcomer's LOGIN while the first exchange with the stopped key is
  // still waiting for its answer.
  std::atomic<bool> quit = false;
  std::atomic<double> login_ms = -1;
  // Runs on its own thread so that this one can resume the key on time even if the LOGIN hangs.
  // The time counts from the stop and includes the delay: a LOGIN answered 30 ms after it was sent
  // gives about 230.
  std::thread newcomer([&] {
    std::this_thread::sleep_until(stop_time + kNewcomerAfter);
    const int fd = ConnectLoopback(port, true);
    if (fd < 0) return;
    Answer answer;
    if (Ask(fd, LoginRequest("newcomer"), answer, quit)) {
      login_ms = Ms(steady_clock::now() - stop_time);
    }
    close(fd);
  });
  std::this_thread::sleep_until(stop_time + stopped);
  // Finished before the resume, so the control times hold no answers from after the key came back.
  const std::vector<double> control = op.Finish();
  const TimePoint resume_time = steady_clock::now();
  resume();
  std::this_thread::sleep_for(milliseconds(5000));  // room for the first answer after it
  // Must come before the join: a newcomer still waiting for its answer leaves Ask only when quit
  // is set.
  quit = true;
  newcomer.join();
  load.Stop();
  result.error = load.error();
  result.control_p99_ms = Percentile(control, 0.99);
  result.control_max_ms = control.empty() ? 0 : *std::max_element(control.begin(), control.end());
  result.control_answers = static_cast<int>(control.size());
  result.new_login_ms = login_ms;
  std::vector<double> waiting_at_stop;  // when each was answered, from the stop
  for (const auto& log : load.log()) {
    for (const auto& e : log) {
      // Under way at the stop: sent before it and not answered before it. One never answered is
      // entered as 1e9, which sorts behind the real times.
      if (e.sent < stop_time && (e.answered == TimePoint{} || e.answered >= stop_time)) {
        waiting_at_stop.push_back(e.answered == TimePoint{} ? 1e9 : Ms(e.answered - stop_time));
      }
      // A wait is taken in full even when its answer came only after the resume.
      if (e.sent >= stop_time && e.sent < resume_time) {
        if (e.answered == TimePoint{}) {
          ++result.unanswered;
        } else {
          result.worst_wait_ms = std::max(result.worst_wait_ms, Ms(e.answered - e.sent));
        }
      }
      if (e.answered >= resume_time && e.result == 0) {
        const double after = Ms(e.answered - resume_time);
        // The logs go client by client, not in order of time, so the smallest value is sought;
        // below 0 means none found yet.
        if (result.first_after_resume_ms < 0 || after < result.first_after_resume_ms) {
          result.first_after_resume_ms = after;
        }
      }
    }
  }
  std::sort(waiting_at_stop.begin(), waiting_at_stop.end());
  // The second largest leaves out the one exchange that was with the key. Answers after 40, 45, 50
  // and 2000 ms give 50; if two were never answered, the second largest is 1e9 and the result
  // stays -1.
  if (waiting_at_stop.size() >= 2 && waiting_at_stop[waiting_at_stop.size() - 2] < 1e9) {
    result.queue_answered_ms = waiting_at_stop[waiting_at_stop.size() - 2];
  }
  return result;
}

KeyCpuResult RunKeyCpu(uint16_t port, pid_t server, int clients, int reads) {
  KeyCpuResult result;
  clockid_t cpu_clock{};
  if (clock_getcpuclockid(server, &cpu_clock) != 0) {
    result.error = "cannot read the server's CPU time";
    return result;
  }
  // The server's CPU time in microseconds: 2 s and 500000 ns give 2000500.
  auto cpu_now = [cpu_clock] {
    timespec now{};
    clock_gettime(cpu_clock, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
  };
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) {
    const int fd = ConnectAndLogIn(port, "cpu-" + std::to_string(i), &result.error);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  std::atomic<int> left = reads;
  std::atomic<bool> quit = false;
  std::mutex mutex;
  // Read after the logins so that their cost stays out of the figure.
  const double cpu_before = fds.size() == static_cast<size_t>(clients) ? cpu_now() : 0;
  const TimePoint begin = steady_clock::now();
  std::vector<std::thread> threads;
  for (size_t i = 0; result.error.empty() && i < fds.size(); ++i) {
    threads.emplace_back([&, fd = fds[i]] {
      const Request request = ReadRequest();
      Answer answer;
      // The clients share one budget, and fetch_sub returns the value before the subtraction: with
      // 3 left, three calls get 3, 2 and 1 and go ahead, and the next gets 0 and ends. A faster
      // client thus makes more of the reads.
      while (left.fetch_sub(1) > 0) {
        const char* wrong =
            Ask(fd, request, answer, quit) ? CheckReadAnswer(answer) : "a READ went unanswered";
        if (wrong != nullptr) {
          std::lock_guard lock(mutex);
          if (result.error.empty()) result.error = wrong;
          // Gets the other clients out of Ask. They then report an unanswered READ, but the first
          // error is already in place and stays.
          quit = true;
          return;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds = Ms(steady_clock::now() - begin) / 1000.0;
  if (result.error.empty()) {
    // 400000 us of CPU time over 10000 reads make 40 us each.
    result.cpu_us_per_read = (cpu_now() - cpu_before) / reads;
    result.requests_per_second = reads / seconds;
  }
  for (int fd : fds) close(fd);
  return result;
}

SweepResult RunSweep(uint16_t port, const std::string& control_path, int idle, int honest,
                     std::chrono::seconds limit) {
  SweepResult result;
  // Taken before the logins, so sweep_seconds and the limit include the time they need.
  const TimePoint start = steady_clock::now();
  IdleSessions sessions;
  if (!sessions.Grow(port, static_cast<size_t>(idle), "sweep-", &result.error)) return result;
  Clients load;
  if (!load.LogIn(port, honest, "honest-", &result.error)) return result;
  Operator op(control_path);
  // Started after both groups have logged in, so a low count from before the logins cannot pass
  // for a finished sweep.
  op.Start();
  load.Start();
  // The sweep closes sessions silent for more than a minute, once a minute.
  while (steady_clock::now() < start + limit) {
    std::this_thread::sleep_for(milliseconds(200));
    // A count of -1 means that no status has been read yet and must not end the wait. With 2
    // honest clients the loop ends once the count is down to 2.
    if (op.sessions() >= 0 && op.sessions() <= honest) break;
  }
  result.sweep_seconds = Ms(steady_clock::now() - start) / 1000.0;
  op.Finish();
  load.Stop();
  result.error = load.error();
  if (op.sessions() > honest) result.error = "the idle sessions were not swept in time";
  std::vector<double> waits;
  for (const auto& log : load.log()) {
    for (const auto& e : log) {
      // A request cut off by Stop has no answer time and is left out.
      if (e.answered != TimePoint{}) waits.push_back(Ms(e.answered - e.sent));
    }
  }
  result.p99_ms = Percentile(waits, 0.99);
  result.worst_ms = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
  return result;
}

}  // namespace vt::load
