// The application: start-up in its fixed order (single instance, the event
// loop, the per-user settings with the recent-file list, the document
// template, the command line, the window, the tray icon and the hiding of
// the window), the application's commands (Restart, Open, About, Exit) and
// the exit step.
//
// Ownership: one object for the program's life, created in main() after the
// QApplication. It owns the instance lock, the core's loop, the key's
// command families, the template (document, frame, view, server) and the
// tray icon; the template goes before the families and the loop it uses.
#pragma once

#include <QSettings>
#include <QStringList>
#include <QSystemTrayIcon>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/doc_template.h"
#include "app/loop_pump.h"
#include "app/recent_file_list.h"
#include "app/user_prompts.h"
#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/event_loop.h"
#include "platform/instance_lock.h"
#include "platform/settings_store.h"
#include "server/key_services.h"

namespace vt {

class CMainFrame;
class CVTServerDoc;
class CVTServerView;

// The framework's per-user settings key and the tray icon's tool-tip.
inline constexpr const char* kProfileOrganisation = "Local AppWizard-Generated Applications";
inline constexpr const char* kTrayToolTip = "Vantrel";
inline constexpr std::chrono::milliseconds kHideDelay{500};

// The mouse message a tray activation stands for (0 for none of interest).
uint32_t TrayMouseMessage(QSystemTrayIcon::ActivationReason reason);

// The document file named on the command line, if any: the first argument
// after the program's name that is not an option.
std::optional<QString> CommandLineFile(const QStringList& arguments);

class CVTServerApp {
 public:
  struct Options {
    UserPrompts prompts = DefaultPrompts();
    std::function<std::unique_ptr<DeviceIo>()> make_device_io;  // null: the device folder's key
    std::string settings_path = SettingsStore::DefaultPath();
    std::chrono::milliseconds hide_delay = kHideDelay;
  };

  // Takes the single-instance lock at once: it is held from before start-up
  // to the end of the process.
  CVTServerApp(QStringList arguments, Options options);
  ~CVTServerApp();
  CVTServerApp(const CVTServerApp&) = delete;
  CVTServerApp& operator=(const CVTServerApp&) = delete;

  // True to run the message loop; false ends the program (ExitInstance still runs).
  bool InitInstance();
  // The exit step: removes the tray icon, saves the recent-file list, closes
  // what is left. Returns the program's exit status.
  int ExitInstance();

  // Commands of the application.
  void OnFileNew();
  void OnFileOpen();
  void OnAppAbout();
  void OnAppExit();
  bool OpenDocumentFile(const QString& path);

  CMainFrame* main_frame() const;
  CVTServerDoc* document() const;
  CVTServerView* view() const;
  QSystemTrayIcon* tray_icon() const { return tray_.get(); }
  const RecentFileList& recent_files() const { return recent_files_; }
  SettingsStore& settings() { return settings_; }

 private:
  bool OnCommand(int id);
  std::unique_ptr<CFrameWnd> CreateFrame(CDocument& document);
  void AddTrayIcon();

  QStringList arguments_;
  Options options_;
  InstanceLock instance_lock_;
  SettingsStore settings_;
  SystemClock clock_;
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<LoopPump> pump_;
  std::unique_ptr<KeyServices> key_;
  std::unique_ptr<QSettings> profile_;
  RecentFileList recent_files_;
  std::unique_ptr<CSingleDocTemplate> template_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace vt
