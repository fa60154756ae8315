/*
 * Drives an event loop from Qt: readiness of its descriptor runs one round with a zero timeout.
 */
#include "app/loop_pump.h"

#include <QSocketNotifier>

namespace vt {

LoopPump::LoopPump(EventLoop& loop, QObject* parent)
    : QObject(parent),
      loop_(loop),
      notifier_(new QSocketNotifier(loop.fd(), QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, [this] { loop_.RunOnce(0); });
}

}  // namespace vt
