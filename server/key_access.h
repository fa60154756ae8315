// The key as the request route sees it: whether it answers, the families that
// serve each request family over it or over no key, and its thread, where a
// job's work runs before its `done` step runs on the loop (key_thread.h
// says how a cancelled job ends). KeyHandOff is the one implementation; the
// route needs no more of it, and stands no higher for it.
#pragma once

#include <cstdint>
#include <functional>

#include "protocol/command_rows.h"
#include "server/frame_handler.h"

namespace vt {

class KeyAccess {
 public:
  using JobId = uint64_t;

  virtual ~KeyAccess() = default;
  // False while the key does not answer: requests then fail at once.
  virtual bool answering() const = 0;
  virtual FrameHandler* family(Family family) = 0;
  // The same commands over no key: they never reach the device.
  virtual FrameHandler* no_key_family(Family family) = 0;
  // Queues a job on the key thread; its id is never 0. Should the key hang
  // while the job waits, `stand_in` runs on the loop instead of `work`.
  virtual JobId Submit(std::function<void()> work, std::function<void()> done,
                       std::function<void()> stand_in) = 0;
  virtual void Cancel(JobId id) = 0;
  // On the loop after each job of a request.
  virtual void AfterJob() = 0;
};

}  // namespace vt
