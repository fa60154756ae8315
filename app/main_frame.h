// The main window: remembered placement, the status bar, the caption, the
// menu bar and accelerators, the session list, and the tray icon beside it.
// Minimise and the window manager's close hide the window; a click on the
// tray icon or Open in its menu shows it again; Exit (File menu, tray menu,
// the session's end) stops the server and ends the program.
//
// Ownership: owned by DesktopApp, which stops the server before destroying
// it. The server, the settings store, the prompts and the recent-file list
// outlive it; everything else here is a child widget or object.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

#include "app/main_actions.h"
#include "app/status_panes.h"
#include "app/user_prompts.h"
#include "ui/window_settings.h"

class QLabel;
class QMenu;

namespace vt {

class CVTServerView;
class ServerLink;
class RecentFileList;
class SessionListModel;

inline constexpr const char* kRestartQuestion = "Restart Server?";
inline constexpr const char* kFailedToOpen = "Failed to open document.";
inline constexpr const char* kFailedToSave = "Failed to save document.";

// Whether `path` can be opened as the document (it holds nothing, but a file
// that cannot be read is refused).
bool CanOpenDocument(const QString& path);

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  CMainFrame(ServerLink& server, WindowSettings& settings, const UserPrompts& prompts,
             RecentFileList& recent_files);
  ~CMainFrame() override;

  // Adds the tray icon; false where there is no notification area (the
  // window then stays shown).
  bool AddTrayIcon();
  void RemoveTrayIcon();

  // The open-document step of File > Open and of the command line: refuses
  // an unreadable file with a message; otherwise enters it in the recent-file
  // list and restarts the server without asking.
  bool OpenDocumentFile(const QString& path);

  const MainActions& actions() const { return actions_; }
  // The list's context menu command that ends the selected session; null
  // where the server cannot end one session (run in this process).
  QAction* disconnect_action() const { return disconnect_action_; }
  QMenu* tray_menu() const { return tray_menu_; }
  QSystemTrayIcon* tray_icon() const { return tray_icon_; }
  QString StatusPaneText(int pane) const { return panes_->Text(pane); }
  QLabel* StatusPaneLabel(int pane) const { return panes_->pane(pane); }
  CVTServerView& view() const { return *view_; }
  SessionListModel& model() const { return *model_; }

 public slots:
  void OnRestartServer();
  void OnFileOpen();
  void OnFileSave();
  void OnServerPort();
  void OnAppAbout();
  void OnDisconnectSession();
  // Closes the window from the program, which ends it (see closeEvent).
  void OnAppExit();
  void ShowNormalWindow();
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
  void SetStatusPaneText(int pane, const QString& text);
  // The caption reads "TITLE - VTServer"; each server start sets the title
  // to the host name, Save to the file's name.
  void SetDocumentTitle(const QString& title);

 protected:
  bool event(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void RestorePlacement();
  void SavePlacement();
  void CreateStatusBar();
  void CreateSessionList();
  void ConnectActions();
  void ShowMenuPrompts(const QList<QMenu*>& menus);
  // Greys out what would change the server when this user may not.
  void ApplyRights(bool may_change);

  ServerLink& server_;
  WindowSettings& settings_;
  const UserPrompts& prompts_;
  RecentFileList& recent_files_;
  QString document_title_;
  MainActions actions_;
  std::unique_ptr<StatusPanes> panes_;
  SessionListModel* model_ = nullptr;
  CVTServerView* view_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QSystemTrayIcon* tray_icon_ = nullptr;
  QAction* disconnect_action_ = nullptr;
  int open_menus_ = 0;
};

}  // namespace vt
