#include "daemon/daemon.h"

#include <signal.h>
#include <sys/epoll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>

#include "daemon/log_host.h"
#include "daemon/service_notify.h"
#include "daemon/signal_watch.h"
#include "host/server_core.h"
#include "operator/server_event_text.h"
#include "operator/settings_check.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/instance_lock.h"
#include "platform/open_file_limit.h"
#include "platform/settings_store.h"
#include "server/session_server.h"

namespace vt {
namespace {

// A taken port is tried again this often, so the server comes up on its own
// once the port is free.
constexpr std::chrono::seconds kListenRetry{5};

// Once per reading of the file: at start and at each restart. A file that
// cannot be read at all is the store's own warning, given as it is read.
void LogSettingsProblems(const SettingsStore& settings) {
  for (const SettingsProblem& problem : CheckSettings(settings)) {
    if (problem.unreadable_file) continue;
    Log(LogPriority::kWarning, "settings: " + FormatSettingsProblem(settings.path(), problem));
  }
}

void Restart(SessionServer& server, const SettingsStore& settings, const std::string& by) {
  Log(LogPriority::kNotice,
      "restarting (" + by + "): closing every session and reading the port anew");
  LogSettingsProblems(settings);
  server.StopServer();
  server.StartServer();
}

void LogControlOpened(int error, const ControlChannel& channel, const std::string& path) {
  if (error == 0) {
    Log(LogPriority::kInfo, "control socket " + EscapeForLog(path));
    return;
  }
  std::string why = std::strerror(error);
  if (error == EADDRINUSE) why = "another server answers on it";
  if (error == EEXIST) why = "a file that is not a socket is in the way";
  if (error == EPERM && !channel.open_refusal().empty()) why = channel.open_refusal();
  Log(LogPriority::kError, "control socket " + EscapeForLog(path) + " not available: " +
                               EscapeForLog(why) + "; vtserverctl cannot reach this server");
}

void OpenControl(ControlChannel& channel, const std::string& path) {
  LogControlOpened(channel.Open(path), channel, path);
}

// A socket file removed or taken over since it was opened (or one that
// could not be opened) is opened again, so a restart gets the operator back in.
void ReopenControl(ControlChannel& channel) {
  if (channel.path().empty() || channel.in_place()) return;
  Log(LogPriority::kNotice,
      "control socket " + EscapeForLog(channel.path()) + " is not in place; opening it again");
  LogControlOpened(channel.Reopen(), channel, channel.path());
}

// Reads the settings again and applies them; every session stays.
std::string Reload(ServerCore& core, const SettingsStore& settings, const std::string& by) {
  Log(LogPriority::kNotice, "reloading (" + by + "): reading the settings again");
  LogSettingsProblems(settings);
  const std::string what = core.server().Reload();
  Log(LogPriority::kNotice, "reloaded: " + what);
  if (const std::string http = core.control().ReloadHttp(settings); !http.empty()) {
    const bool bad = http.find(" not ") != std::string::npos;
    Log(bad ? LogPriority::kWarning : LogPriority::kInfo, EscapeForLog(http));
  }
  core.announcer().Update();
  ReopenControl(core.control().channel());
  return what;
}

void OpenHttp(OperatorControl& control, const DaemonConfig& config, const SettingsStore& settings,
              std::span<const IpAddress> listen_defaults) {
  if (config.http_listen.empty()) return;
  std::string why;
  const std::string where = EscapeForLog(config.http_listen);
  if (control.OpenHttp(config.http_listen, settings, listen_defaults, &why)) {
    const HttpListener& http = control.http();
    Log(LogPriority::kInfo, "HTTP view at " + where + " (bound " +
                                std::to_string(http.bound_port()) + ")" +
                                (http.tls() ? ", TLS" : "") +
                                (http.authenticated() ? ", users named in HttpUsers only" : ""));
  } else {
    Log(LogPriority::kError, "HTTP view at " + where + " not listening: " + EscapeForLog(why));
  }
}

void OnSignal(int signal, ServerCore& core, EventLoop& loop, const SettingsStore& settings,
              ServiceNotify& notify) {
  if (signal == SIGHUP) {
    Reload(core, settings, "SIGHUP");
    return;
  }
  Log(LogPriority::kNotice,
      std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
  notify.Stopping();
  core.server().StopServer();
  loop.Quit();
}

// The one line `systemctl status` shows.
std::string ServiceStatus(const SessionServer& server) {
  const std::string port = std::to_string(server.port() & 0xFFFF);
  if (server.listening()) {
    return "listening on port " + std::to_string(server.bound_port()) + ", " +
           std::to_string(server.RowCount()) + " sessions";
  }
  if (server.running()) {
    return "not listening on port " + port + ": " + server.listen_error() +
           "; trying again every " + std::to_string(kListenRetry.count()) + " s";
  }
  return "stopped";
}

void LogKeyPath(DevicePath path, const DevicePathState& state) {
  if (*state.reachable) {
    Log(LogPriority::kNotice, std::string("key: the ") + DevicePathName(path) + " reaches the key");
  } else {
    Log(LogPriority::kWarning, std::string("key: the ") + DevicePathName(path) +
                                   " does not reach the key (" + EscapeForLog(state.why) +
                                   "); logins over it are refused");
  }
}

}  // namespace

int RunDaemon(DaemonConfig config) {
  // First, so that the lock, the loop and every connection count against the raised limit.
  const OpenFileLimit open_files = RaiseOpenFileLimit();
  InstanceLock lock(config.lock_name.empty() ? InstanceLock::DefaultName() : config.lock_name);
  if (!lock.Acquire()) {
    if (lock.error() == EADDRINUSE) {
      Log(LogPriority::kError, "another VTServer of the same instance name (" +
                                   EscapeForLog(lock.name()) +
                                   ") is already running on this machine; exiting");
    } else {
      Log(LogPriority::kError,
          std::string("cannot take the single-instance lock: ") + std::strerror(lock.error()));
    }
    return 1;
  }
  // Answers are sent with MSG_NOSIGNAL; this covers any other write to a
  // closed peer.
  signal(SIGPIPE, SIG_IGN);
  SignalWatch signals({SIGHUP, SIGINT, SIGTERM});
  if (!signals.ok()) {
    Log(LogPriority::kError, std::string("cannot watch signals: ") + std::strerror(errno));
    return 1;
  }

  // The loop throws when the kernel refuses its descriptors (out of files,
  // for one); that is a start-up failure to report, not a crash.
  std::unique_ptr<EventLoop> owned_loop;
  try {
    owned_loop = std::make_unique<EventLoop>();
  } catch (const std::exception& error) {
    Log(LogPriority::kError, std::string("cannot set up the ") + error.what());
    return 1;
  }
  EventLoop& loop = *owned_loop;
  SettingsStore settings(config.settings_path,
                         [](const std::string& text) { Log(LogPriority::kWarning, text); });
  SystemClock clock;
  LogHost host(config.verbose, clock);
  ServerCore core(loop, host, settings, clock, std::move(config.key), VT_VERSION,
                  /*key_thread=*/!config.key_answers_at_once);
  SessionServer& server = core.server();
  core.announcer().set_instance(config.instance);
  server.set_listen_retry(kListenRetry);
  if (!config.default_listen_addresses.empty()) {
    server.set_default_listen_addresses(std::move(config.default_listen_addresses));
  }
  ServiceNotify notify;
  host.set_after_event([&](const ServerEvent& event) {
    core.announcer().OnServerEvent(event);
    if (event.kind == ServerEvent::Kind::kStarted) {
      notify.Ready(ServiceStatus(server));
    } else if (event.kind != ServerEvent::Kind::kListUpdate) {
      notify.Status(ServiceStatus(server));
    }
  });

  OperatorControl& control = core.control();
  // The signals are blocked: unwatched, SIGTERM would never stop the server.
  if (!loop.Watch(signals.fd(), EPOLLIN, [&](uint32_t) {
        while (auto signal_number = signals.Next())
          OnSignal(*signal_number, core, loop, settings, notify);
      })) {
    Log(LogPriority::kError, std::string("cannot watch signals: ") + std::strerror(errno));
    return 1;
  }

  Log(LogPriority::kNotice,
      "version " VT_VERSION ", settings " + EscapeForLog(config.settings_path));
  Log(LogPriority::kInfo, OpenFileLimitText(open_files));
  LogSettingsProblems(settings);
  control.service().set_restart([&] {
    Restart(server, settings, "control request");
    ReopenControl(control.channel());
  });
  control.service().set_reload([&] { return Reload(core, settings, "control request"); });
  if (!config.control_path.empty()) OpenControl(control.channel(), config.control_path);
  for (const std::string& line : config.overrides) Log(LogPriority::kNotice, EscapeForLog(line));
  OpenHttp(control, config, settings, config.default_listen_addresses);
  core.WatchKey(LogKeyPath);
  // Held log lines are summarised when their minute is over, event or not.
  loop.AddTimer(std::chrono::seconds(5), true, [&] { host.Tick(); });
  server.StartServer();
  loop.Run();
  return 0;
}

}  // namespace vt
