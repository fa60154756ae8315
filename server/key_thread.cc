#include "server/key_thread.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace vt {

KeyThread::KeyThread(EventLoop& loop) : loop_(loop) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) throw std::runtime_error(std::string("key thread: ") + std::strerror(errno));
  if (!loop_.Watch(wake_fd_, EPOLLIN, [this](uint32_t) { Collect(); })) {
    close(wake_fd_);
    throw std::runtime_error(std::string("key thread: ") + std::strerror(errno));
  }
  thread_ = std::thread([this] { Run(); });
}

KeyThread::~KeyThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_worker_.notify_one();
  thread_.join();
  loop_.Unwatch(wake_fd_);
  close(wake_fd_);
}

KeyThread::JobId KeyThread::Submit(Step work, Step done, Step stand_in) {
  JobId id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    queue_.push_back({id, std::move(work), std::move(done), std::move(stand_in)});
  }
  wake_worker_.notify_one();
  return id;
}

std::vector<std::pair<KeyThread::Step, KeyThread::Step>> KeyThread::TakeWaiting() {
  std::vector<Job> taken;
  {
    std::lock_guard lock(mutex_);
    const auto kept = std::stable_partition(queue_.begin(), queue_.end(),
                                            [](const Job& job) { return !job.stand_in; });
    std::move(kept, queue_.end(), std::back_inserter(taken));
    queue_.erase(kept, queue_.end());
  }
  // The steps the jobs will not run go here, on the loop, outside the lock.
  std::vector<std::pair<Step, Step>> steps;
  for (Job& job : taken) steps.emplace_back(std::move(job.stand_in), std::move(job.done));
  return steps;
}

void KeyThread::Cancel(JobId id) {
  std::lock_guard lock(mutex_);
  if (id == current_) {
    current_cancelled_ = true;
    return;
  }
  auto queued =
      std::find_if(queue_.begin(), queue_.end(), [id](const Job& j) { return j.id == id; });
  if (queued != queue_.end()) {
    queue_.erase(queued);
    return;
  }
  // Finished but not yet collected: its `done` must not run either.
  for (Job& job : finished_) {
    if (job.id == id) job.done = nullptr;
  }
}

size_t KeyThread::Waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool KeyThread::Busy() const {
  std::lock_guard lock(mutex_);
  return current_ != 0;
}

void KeyThread::Drain() {
  {
    std::unique_lock lock(mutex_);
    job_finished_.wait(lock, [this] { return queue_.empty() && current_ == 0; });
  }
  Collect();
}

void KeyThread::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_worker_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    current_ = job.id;
    current_cancelled_ = false;
    lock.unlock();
    job.work();
    job.work = nullptr;  // whatever it captured goes now, on this thread
    lock.lock();
    if (current_cancelled_) job.done = nullptr;
    current_ = 0;
    finished_.push_back(std::move(job));
    job_finished_.notify_all();
    // The loop is woken with the lock let go, so that its Collect takes the
    // lock at once rather than waking only to wait for this thread.
    lock.unlock();
    const uint64_t one = 1;
    // Only fails when the counter is full, and then the loop is woken anyway.
    [[maybe_unused]] ssize_t written = write(wake_fd_, &one, sizeof one);
    lock.lock();
  }
}

void KeyThread::Collect() {
  uint64_t count = 0;
  [[maybe_unused]] ssize_t got = read(wake_fd_, &count, sizeof count);
  // One at a time: a `done` step may cancel a job that finished beside it.
  for (;;) {
    Step done;
    {
      std::lock_guard lock(mutex_);
      if (finished_.empty()) return;
      done = std::move(finished_.front().done);
      finished_.pop_front();
    }
    if (done) done();
  }
}

}  // namespace vt
