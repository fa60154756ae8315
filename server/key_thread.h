// The key's own thread: the one place where the key is asked anything while
// the server runs. The event loop hands it jobs; the thread runs them one at a
// time, first come first served (the key takes one transaction at a time);
// each finished job comes back to the loop through an eventfd the loop
// watches, and its `done` step runs there. The two sides share only the queue
// and the finished list, both under one mutex.
//
// A job's `work` runs on the key thread and must touch nothing the loop owns;
// its `done` runs on the loop after `work`, unless the job was cancelled:
//   not started yet  -> removed from the queue; neither step runs;
//   in progress      -> `work` finishes (a transaction cannot be taken back),
//                       `done` is dropped.
// A job may come with a `stand_in`: what to run on the loop instead of
// `work` when the key is found hanging while the job still waits
// (TakeWaiting); its `done` then follows the stand-in there.
//
// Ownership: owns the thread and the eventfd; borrows the loop, which must
// outlive it. The destructor waits for the job in progress, never for the
// ones still queued (they are dropped): a stop waits at most one job.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event_loop.h"

namespace vt {

class KeyThread {
 public:
  using JobId = uint64_t;
  using Step = std::function<void()>;

  explicit KeyThread(EventLoop& loop);
  ~KeyThread();
  KeyThread(const KeyThread&) = delete;
  KeyThread& operator=(const KeyThread&) = delete;

  // Queues a job; its id is never 0.
  JobId Submit(Step work, Step done, Step stand_in = {});
  // Takes the jobs not yet started that have a stand-in out of the queue, in
  // their order: each stand-in and its `done`, for the loop to run.
  std::vector<std::pair<Step, Step>> TakeWaiting();
  // See above. Unknown or finished jobs are ignored.
  void Cancel(JobId id);
  // Jobs queued and not yet started (the one in progress is not counted).
  size_t Waiting() const;
  // True while `work` of some job runs.
  bool Busy() const;
  // Blocks the loop's thread until every job queued so far has finished and
  // runs their `done` steps. For programs ending and for tests.
  void Drain();

 private:
  struct Job {
    JobId id = 0;
    Step work;
    Step done;
    Step stand_in;
  };
  void Run();
  // On the loop: runs the `done` steps of the jobs finished so far.
  void Collect();

  EventLoop& loop_;
  int wake_fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable wake_worker_;
  std::condition_variable job_finished_;
  std::deque<Job> queue_;
  std::deque<Job> finished_;
  JobId next_id_ = 1;
  JobId current_ = 0;  // the job in progress, 0 if none
  bool current_cancelled_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vt
