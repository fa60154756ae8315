/*
 * Turns SIGTERM, SIGHUP and SIGINT into a callback run from Qt's event loop: the handler writes to
 * a pipe and a socket notifier watches its read end. The pipe and the saved handlers are
 * file-level state, since a signal handler is passed no object. notifier_ is set only after the
 * whole setup succeeded, and the destructor undoes nothing without it.
 */
#include "app/session_end_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>

namespace vt {
namespace {

constexpr std::array<int, 3> kSessionEndSignals = {SIGTERM, SIGHUP, SIGINT};

// The handler may touch nothing but these.
int g_pipe_write = -1;
int g_pipe_read = -1;
std::array<struct sigaction, kSessionEndSignals.size()> g_previous{};

extern "C" void OnSessionEndSignal(int /*signal*/) {
  // write() may change errno, which the interrupted code could be about to read.
  int saved = errno;
  const char byte = 1;
  // A full pipe already holds a pending end; nothing is lost by dropping this one.
  [[maybe_unused]] ssize_t n = write(g_pipe_write, &byte, 1);
  errno = saved;
}

void RestoreHandlers(size_t count) {
  for (size_t i = 0; i < count; ++i) sigaction(kSessionEndSignals[i], &g_previous[i], nullptr);
}

void ClosePipe() {
  if (g_pipe_read >= 0) close(g_pipe_read);
  if (g_pipe_write >= 0) close(g_pipe_write);
  g_pipe_read = g_pipe_write = -1;
}

}  // namespace

SessionEndWatch::SessionEndWatch(std::function<void()> on_end, QObject* parent)
    : QObject(parent), on_end_(std::move(on_end)) {
  // A second object gets no notifier, so its destructor leaves the first one's handlers and pipe
  // alone.
  if (g_pipe_read >= 0) return;  // another watch is active
  int fds[2];
  // Non-blocking, so the handler cannot stall on a full pipe and OnReadable's loop ends once the
  // pipe is empty.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_pipe_read = fds[0];
  g_pipe_write = fds[1];

  struct sigaction action {};
  action.sa_handler = OnSessionEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kSessionEndSignals.size(); ++i) {
    if (sigaction(kSessionEndSignals[i], &action, &g_previous[i]) != 0) {
      // Only the handlers already replaced go back: a failure at i = 2 restores 0 and 1.
      RestoreHandlers(i);
      ClosePipe();
      return;
    }
  }
  notifier_ = new QSocketNotifier(g_pipe_read, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SessionEndWatch::OnReadable);
}

SessionEndWatch::~SessionEndWatch() {
  if (notifier_ == nullptr) return;
  // Handlers go back before the pipe closes; otherwise a late signal would write to a closed
  // descriptor.
  RestoreHandlers(kSessionEndSignals.size());
  delete notifier_;
  ClosePipe();
}

void SessionEndWatch::OnReadable() {
  char bytes[16];
  bool ended = false;
  while (read(g_pipe_read, bytes, sizeof bytes) > 0) ended = true;
  if (ended && on_end_) on_end_();
}

}  // namespace vt
