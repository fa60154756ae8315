// Runs the core's epoll loop inside Qt's: one QSocketNotifier on the loop's
// descriptor, and one non-blocking round of the loop whenever it is readable.
// The core knows nothing of Qt, and Qt's thread stays the program's only one.
//
// Lifetime: must not outlive the loop it pumps.
#pragma once

#include <QObject>

#include "platform/event_loop.h"

class QSocketNotifier;

namespace vt {

class LoopPump : public QObject {
  Q_OBJECT

 public:
  explicit LoopPump(EventLoop& loop, QObject* parent = nullptr);

 private:
  EventLoop& loop_;
  QSocketNotifier* notifier_;
};

}  // namespace vt
