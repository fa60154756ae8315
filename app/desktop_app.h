// The desktop program's start-up and exit, in their fixed order: the
// single-instance rule, the server (loop, key, session server), the per-user
// recent-file list, the main window, the document named on the command line
// or the first server start, the window shown, the tray icon and the hiding
// of the window half a second later.
//
// Ownership: one object for the program's life, created in main() after the
// QApplication. It owns the instance lock, the settings store, the server
// and the main window; the server is stopped before the window that shows
// its rows is destroyed, and outlives it.
#pragma once

#include <QSettings>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/attached_server.h"
#include "app/command_line.h"
#include "app/desktop_server.h"
#include "app/main_frame.h"
#include "app/recent_file_list.h"
#include "app/user_prompts.h"
#include "platform/device_io.h"
#include "platform/instance_lock.h"
#include "platform/settings_store.h"

namespace vt {

inline constexpr std::chrono::milliseconds kHideDelay{500};
inline constexpr const char* kSocketsFailed = "Windows sockets initialization failed.";
inline constexpr const char* kNoControlSocket =
    "No control socket is set (VTSERVER_CONTROL is empty): there is no server to attach to.";

class DesktopApp {
 public:
  struct Options {
    UserPrompts prompts = DefaultPrompts();
    std::function<std::unique_ptr<DeviceIo>()> make_device_io;  // null: the device folder's key
    std::string settings_path = SettingsStore::DefaultPath();
    std::chrono::milliseconds hide_delay = kHideDelay;
    // kAlways: a window on the server whose control socket is
    // `attach_socket` (empty: the control socket vtserverctl would use), no
    // server here; kIfRunning: that when such a socket exists or another
    // server holds the machine's lock, else serve here.
    CommandLine::Attach attach = CommandLine::Attach::kNever;
    std::string attach_socket;
  };

  // Takes the single-instance lock at once (unless it may attach): it is
  // held from before start-up to the end of the process.
  DesktopApp(std::optional<QString> document, Options options);
  ~DesktopApp();
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // True to run Qt's event loop; false ends the program (Finish still runs).
  // A second instance ends here silently, unless it may attach.
  bool Start();
  // The exit step: removes the tray icon, saves the recent-file list and
  // stops the server. Returns the program's exit status.
  int Finish();
  // The session's end: as Exit in the File menu.
  void Exit();

  CMainFrame* main_frame() const { return window_.get(); }
  DesktopServer* server() const { return server_.get(); }
  AttachedServer* attached() const { return attached_.get(); }
  const RecentFileList& recent_files() const { return recent_files_; }

 private:
  std::optional<QString> document_;
  Options options_;
  InstanceLock instance_lock_;
  SettingsStore settings_;
  std::unique_ptr<QSettings> profile_;
  RecentFileList recent_files_;
  // Makes the server this program runs, or the link to one that runs;
  // null when neither can be had (the user has been told).
  ServerLink* MakeServer();
  ServerLink* MakeAttached(const std::string& path);
  // The control socket an attached window looks at; empty when none is set.
  std::string AttachPath() const;

  // Declared before the window: the window goes first.
  std::unique_ptr<DesktopServer> server_;
  std::unique_ptr<AttachedServer> attached_;
  ServerLink* link_ = nullptr;  // whichever of the two there is
  // The machine-wide file for the server run here, the user's own attached.
  std::unique_ptr<WindowSettings> window_settings_;
  std::unique_ptr<CMainFrame> window_;
};

}  // namespace vt
