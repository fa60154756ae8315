#include "daemon/daemon.h"

#include <signal.h>
#include <sys/epoll.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "daemon/log_host.h"
#include "daemon/signal_watch.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/instance_lock.h"
#include "platform/open_file_limit.h"
#include "platform/settings_store.h"
#include "server/server_event_text.h"
#include "server/session_server.h"

namespace vt {
namespace {

void OnSignal(int signal, SessionServer& server, EventLoop& loop) {
  if (signal == SIGHUP) {
    LogLine("restarting (SIGHUP): closing every session and reading the port anew");
    server.StopServer();
    server.StartServer();
    return;
  }
  LogLine(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
  server.StopServer();
  loop.Quit();
}

}  // namespace

int RunDaemon(const DaemonConfig& config) {
  // First, so that the lock, the loop and every connection count against the raised limit.
  const OpenFileLimit open_files = RaiseOpenFileLimit();
  InstanceLock lock(config.lock_name.empty() ? InstanceLock::DefaultName() : config.lock_name);
  if (!lock.Acquire()) {
    if (lock.error() == EADDRINUSE) {
      LogLine("another VTServer of the same instance name (" + EscapeForLog(lock.name()) +
              ") is already running on this machine; exiting");
    } else {
      LogLine(std::string("cannot take the single-instance lock: ") + std::strerror(lock.error()));
    }
    return 1;
  }
  // Answers are sent with MSG_NOSIGNAL; this covers any other write to a
  // closed peer.
  signal(SIGPIPE, SIG_IGN);
  SignalWatch signals({SIGHUP, SIGINT, SIGTERM});
  if (!signals.ok()) {
    LogLine(std::string("cannot watch signals: ") + std::strerror(errno));
    return 1;
  }

  // The loop throws when the kernel refuses its descriptors (out of files,
  // for one); that is a start-up failure to report, not a crash.
  std::unique_ptr<EventLoop> owned_loop;
  try {
    owned_loop = std::make_unique<EventLoop>();
  } catch (const std::exception& error) {
    LogLine(std::string("cannot set up the ") + error.what());
    return 1;
  }
  EventLoop& loop = *owned_loop;
  SettingsStore settings(config.settings_path, [](const std::string& text) { LogLine(text); });
  SystemClock clock;
  LogHost host(config.verbose);
  SessionServer server(loop, host, settings, clock);
  server.SetHandlers(config.command_set, config.legacy);

  // The signals are blocked: unwatched, SIGTERM would never stop the server.
  if (!loop.Watch(signals.fd(), EPOLLIN, [&](uint32_t) {
        while (auto signal_number = signals.Next()) OnSignal(*signal_number, server, loop);
      })) {
    LogLine(std::string("cannot watch signals: ") + std::strerror(errno));
    return 1;
  }

  LogLine("version " VT_VERSION ", settings " + EscapeForLog(config.settings_path));
  LogLine(OpenFileLimitText(open_files));
  if (config.command_set == nullptr && config.legacy == nullptr) {
    LogLine("no command family is served: requests are read and dropped without an answer");
  }
  server.StartServer();
  loop.Run();
  return 0;
}

}  // namespace vt
