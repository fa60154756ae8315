// The end of the user's session as a Linux desktop ends a program: SIGTERM
// from the session or service manager, SIGHUP when the terminal goes, SIGINT
// from a terminal's Ctrl+C. Without this the process would simply die, the
// exit step would not run and the recent-file list would be lost. Each
// signal becomes one event of Qt's loop (the handler only writes a byte to a
// pipe), so the program leaves the way Exit leaves it, between two events.
//
// Lifetime: one object while the message loop runs; its destruction puts the
// signals' earlier handling back. Only one may exist at a time.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace vt {

class SessionEndWatch : public QObject {
  Q_OBJECT

 public:
  // `on_end` runs on Qt's thread after a signal; signals that arrive
  // together run it once.
  explicit SessionEndWatch(std::function<void()> on_end, QObject* parent = nullptr);
  ~SessionEndWatch() override;
  SessionEndWatch(const SessionEndWatch&) = delete;
  SessionEndWatch& operator=(const SessionEndWatch&) = delete;

  // False when the pipe or a handler could not be set up (the signals then
  // keep their default action).
  bool ok() const { return notifier_ != nullptr; }

 private:
  void OnReadable();

  std::function<void()> on_end_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vt
