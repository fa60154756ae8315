#include "app/main_frame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>

#include "app/app_icons.h"
#include "app/app_names.h"
#include "app/recent_file_list.h"
#include "app/server_link.h"
#include "app/window_placement.h"
#include "ui/session_list_model.h"
#include "ui/vtserver_view.h"

namespace vt {
namespace {

// The lock indicators are read from the X server, which does not tell us
// when they change; polling keeps the panes close to the keyboard.
constexpr int kIndicatorPollMs = 250;

}  // namespace

bool CanOpenDocument(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly);
}

CMainFrame::CMainFrame(ServerLink& server, WindowSettings& settings, const UserPrompts& prompts,
                       RecentFileList& recent_files)
    : server_(server), settings_(settings), prompts_(prompts), recent_files_(recent_files) {
  RestorePlacement();
  setWindowIcon(ProgramIcon());
  SetDocumentTitle(QString());
  CreateStatusBar();
  actions_ = CreateMainActions(*this);
  ShowMenuPrompts(CreateMenuBar(*menuBar(), actions_));
  tray_menu_ = CreateTrayMenu(*this, actions_);
  ConnectActions();
  CreateSessionList();
  connect(&server_, &ServerLink::statusTextChanged, this, &CMainFrame::SetStatusPaneText);
  connect(&server_, &ServerLink::titleChanged, this, &CMainFrame::SetDocumentTitle);
  connect(&server_, &ServerLink::rightsChanged, this, &CMainFrame::ApplyRights);
  ApplyRights(server_.may_change());
}

CMainFrame::~CMainFrame() {
  // Whatever the server still says must not reach the list while it goes.
  server_.disconnect(this);
  server_.disconnect(model_);
  server_.disconnect(view_);
}

void CMainFrame::RestorePlacement() {
  WindowPlacement placement =
      PlacementFromStored(settings_.Read(setting::kWndSizeX), settings_.Read(setting::kWndSizeY),
                          settings_.Read(setting::kWndPosX), settings_.Read(setting::kWndPosY));
  move(placement.x, placement.y);
  resize(placement.width, placement.height);
}

void CMainFrame::CreateStatusBar() {
  panes_ = std::make_unique<StatusPanes>(*statusBar());
  panes_->UpdateIndicators();
  auto* indicator_timer = new QTimer(this);
  connect(indicator_timer, &QTimer::timeout, this, [this] {
    if (isVisible()) panes_->UpdateIndicators();
  });
  indicator_timer->start(kIndicatorPollMs);
}

void CMainFrame::CreateSessionList() {
  model_ = new SessionListModel(server_.rows(), this);
  ConnectRows(server_, *model_);
  view_ = new CVTServerView(settings_, this);
  view_->setModel(model_);
  connect(&server_, &ServerLink::rowScrollRequested, view_, &CVTServerView::ScrollToRow);
  setCentralWidget(view_);
  if (server_.can_disconnect_rows()) {
    disconnect_action_ = new QAction("&Disconnect", view_);
    disconnect_action_->setStatusTip("End the selected session");
    view_->addAction(disconnect_action_);
    view_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(disconnect_action_, &QAction::triggered, this, &CMainFrame::OnDisconnectSession);
  }
}

void CMainFrame::ApplyRights(bool may_change) {
  for (QAction* action : {actions_.restart_server, actions_.server_port, actions_.open}) {
    action->setEnabled(may_change);
  }
  if (disconnect_action_ != nullptr) disconnect_action_->setEnabled(may_change);
}

void CMainFrame::OnDisconnectSession() {
  if (!server_.may_change() || view_->selectionModel() == nullptr) return;
  const QModelIndex current = view_->selectionModel()->currentIndex();
  if (current.isValid()) server_.DisconnectRow(current.row());
}

void CMainFrame::ConnectActions() {
  connect(actions_.restart_server, &QAction::triggered, this, &CMainFrame::OnRestartServer);
  connect(actions_.exit, &QAction::triggered, this, &CMainFrame::OnAppExit);
  connect(actions_.server_port, &QAction::triggered, this, &CMainFrame::OnServerPort);
  connect(actions_.about, &QAction::triggered, this, &CMainFrame::OnAppAbout);
  connect(actions_.open, &QAction::triggered, this, &CMainFrame::OnFileOpen);
  connect(actions_.save, &QAction::triggered, this, &CMainFrame::OnFileSave);
  connect(actions_.tray_open, &QAction::triggered, this, &CMainFrame::ShowNormalWindow);
  // Queued: the window closes only after the menu's own handling has returned.
  connect(actions_.tray_exit, &QAction::triggered, this, &CMainFrame::OnAppExit,
          Qt::QueuedConnection);
}

void CMainFrame::ShowMenuPrompts(const QList<QMenu*>& menus) {
  for (QMenu* menu : menus) {
    connect(menu, &QMenu::aboutToShow, this, [this] {
      // A menu opens with no item selected yet: nothing to prompt for.
      ++open_menus_;
      panes_->ShowPrompt(QString());
    });
    connect(menu, &QMenu::aboutToHide, this, [this] {
      if (--open_menus_ <= 0) {
        open_menus_ = 0;
        panes_->ShowReady();
      }
    });
  }
}

bool CMainFrame::AddTrayIcon() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  tray_icon_ = new QSystemTrayIcon(TrayIcon(), this);
  tray_icon_->setToolTip(kTrayToolTip);
  tray_icon_->setContextMenu(tray_menu_);  // opens at the pointer on a right press
  connect(tray_icon_, &QSystemTrayIcon::activated, this, &CMainFrame::OnTrayActivated);
  tray_icon_->show();
  return true;
}

void CMainFrame::RemoveTrayIcon() {
  if (tray_icon_ == nullptr) return;
  tray_icon_->hide();
  delete tray_icon_;
  tray_icon_ = nullptr;
}

void CMainFrame::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  // The left button's press or double click; the right one opens the menu.
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
    ShowNormalWindow();
  }
}

void CMainFrame::ShowNormalWindow() {
  showNormal();
  raise();
  activateWindow();
}

void CMainFrame::OnRestartServer() {
  if (!prompts_.ok_cancel || !prompts_.ok_cancel(this, kRestartQuestion)) return;
  server_.Restart();
}

void CMainFrame::OnFileOpen() {
  if (!prompts_.open_file_name) return;
  QString path = prompts_.open_file_name(this);
  if (!path.isEmpty()) OpenDocumentFile(path);
}

bool CMainFrame::OpenDocumentFile(const QString& path) {
  if (!CanOpenDocument(path)) {
    if (prompts_.message) prompts_.message(this, kFailedToOpen);
    return false;
  }
  recent_files_.Add(QFileInfo(path).absoluteFilePath());
  server_.Restart();
  return true;
}

void CMainFrame::OnFileSave() {
  // Always asks for the name: saving writes an empty file, so quietly reusing
  // the name of an opened file would empty that file behind the user's back.
  if (!prompts_.save_file_name) return;
  QString path = prompts_.save_file_name(this, document_title_);
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    if (prompts_.message) prompts_.message(this, kFailedToSave);
    return;
  }
  recent_files_.Add(QFileInfo(path).absoluteFilePath());
  SetDocumentTitle(QFileInfo(path).fileName());
}

void CMainFrame::OnServerPort() {
  if (!prompts_.server_port) return;
  std::optional<uint32_t> port = prompts_.server_port(this, server_.port());
  if (port) server_.ChangePort(*port);
}

void CMainFrame::OnAppAbout() {
  if (prompts_.about) prompts_.about(this);
}

void CMainFrame::OnAppExit() { close(); }

void CMainFrame::SetStatusPaneText(int pane, const QString& text) {
  // Pane 0 is the prompt line; what the link says there stays until it says
  // something else, in place of "Ready".
  if (pane == 0) {
    panes_->SetReadyText(text);
    if (open_menus_ == 0) panes_->ShowReady();
    return;
  }
  panes_->SetText(pane, text);
}

void CMainFrame::SetDocumentTitle(const QString& title) {
  document_title_ = title;
  // The separator is there even for an empty title.
  setWindowTitle(title + " - " + kAppTitle);
}

bool CMainFrame::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // Pane 0 is ours: QMainWindow's temporary message would cover the panes.
    if (open_menus_ > 0) panes_->ShowPrompt(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

void CMainFrame::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  SavePlacement();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  SavePlacement();
}

void CMainFrame::SavePlacement() {
  // Qt keeps the normal geometry while minimised or maximised, so the edge
  // test alone would not keep those states out.
  if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QSize screen_size = screen->geometry().size();
  WindowPlacement p{x(), y(), width(), height()};
  if (!PlacementFitsScreen(p, screen_size.width(), screen_size.height())) return;
  settings_.Write(setting::kWndPosX, static_cast<uint32_t>(p.x));
  settings_.Write(setting::kWndPosY, static_cast<uint32_t>(p.y));
  settings_.Write(setting::kWndSizeX, static_cast<uint32_t>(p.width));
  settings_.Write(setting::kWndSizeY, static_cast<uint32_t>(p.height));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (event->spontaneous()) {
    // The title bar's close button, the window menu, Alt+F4: to the tray.
    event->ignore();
    hide();
    return;
  }
  // Exit, or the session ending: the server stops and the program ends.
  server_.Stop();
  event->accept();
  QCoreApplication::exit(0);
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    // Hiding from inside the state change confuses some window managers.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (isMinimized()) hide();
        },
        Qt::QueuedConnection);
  }
}

}  // namespace vt
