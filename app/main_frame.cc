#include "app/main_frame.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>

#include "app/app_icons.h"
#include "app/app_settings.h"
#include "app/commands.h"
#include "app/document.h"

namespace vt {
namespace {

// Menu 128. A null text is a separator; a null prompt leaves pane 0 empty.
struct MenuItemSpec {
  const char* menu;
  const char* text;
  int command;
  const char* prompt;
};

constexpr MenuItemSpec kMenuBar[] = {
    {"&File", "&Restart Server\tCtrl+N", kIdFileNew, "Restart server."},
    {"&File", nullptr, 0, nullptr},
    {"&File", "E&xit", kIdAppExit, "Quit the application; prompts to save documents"},
    {"&Settings", "&Server Port", kIdServerPort, nullptr},
    {"&Help", "&About VTServer...", kIdAppAbout,
     "Display program information, version number and copyright"},
};

// Accelerator table 128. Commands nobody handles do nothing.
struct AcceleratorSpec {
  const char* keys;
  int command;
};

constexpr AcceleratorSpec kAccelerators[] = {
    {"Ctrl+N", kIdFileNew},    {"Ctrl+O", kIdFileOpen},        {"Ctrl+S", kIdFileSave},
    {"Ctrl+Z", kIdEditUndo},   {"Alt+Backspace", kIdEditUndo}, {"Ctrl+X", kIdEditCut},
    {"Shift+Del", kIdEditCut}, {"Ctrl+C", kIdEditCopy},        {"Ctrl+Ins", kIdEditCopy},
    {"Ctrl+V", kIdEditPaste},  {"Shift+Ins", kIdEditPaste},    {"F6", kIdNextPane},
    {"Shift+F6", kIdPrevPane},
};

// Menu 131, the tray icon's menu.
constexpr MenuItemSpec kTrayMenu[] = {
    {nullptr, "&Open", kIdTrayOpen, nullptr},
    {nullptr, "E&xit", kIdTrayExit, nullptr},
};

// The lock indicators are read from the X server, which does not tell us
// when they change; polling keeps the panes close to the keyboard.
constexpr int kIndicatorPollMs = 250;

}  // namespace

CMainFrame::CMainFrame(CDocument& document, SettingsStore& settings, const ViewFactory& make_view)
    : CFrameWnd(document, kAppTitle), settings_(settings) {
  // Placement before the window exists.
  WindowPlacement placement = PlacementFromStored(
      ReadSetting(settings_, kSettingWndSizeX), ReadSetting(settings_, kSettingWndSizeY),
      ReadSetting(settings_, kSettingWndPosX), ReadSetting(settings_, kSettingWndPosY));
  move(placement.x, placement.y);
  resize(placement.width, placement.height);
  setWindowIcon(ProgramIcon());

  panes_ = std::make_unique<StatusPanes>(*statusBar());
  panes_->UpdateIndicators();
  auto* indicator_timer = new QTimer(this);
  connect(indicator_timer, &QTimer::timeout, this, [this] {
    if (isVisible()) panes_->UpdateIndicators();
  });
  indicator_timer->start(kIndicatorPollMs);

  CreateMenuBar();
  CreateAccelerators();

  view_ = make_view ? make_view(this) : nullptr;
  if (auto* widget = dynamic_cast<QWidget*>(view_)) setCentralWidget(widget);
  if (view_ != nullptr) document.AddView(view_);
}

CMainFrame::~CMainFrame() {
  // The view goes first, while this window can still take what it says on
  // its way out; the document must not call it again.
  if (view_ == nullptr) return;
  GetActiveDocument().RemoveView(view_);
  delete dynamic_cast<QWidget*>(view_);
  view_ = nullptr;
}

void CMainFrame::CreateMenuBar() {
  QMenu* menu = nullptr;
  for (const MenuItemSpec& item : kMenuBar) {
    if (menu == nullptr || menu->title() != item.menu) {
      menu = menuBar()->addMenu(item.menu);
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
    if (item.text == nullptr) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(item.text);
    action->setStatusTip(item.prompt ? item.prompt : "");
    int command = item.command;
    connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
  }
}

void CMainFrame::CreateAccelerators() {
  for (const AcceleratorSpec& accel : kAccelerators) {
    auto* shortcut = new QShortcut(QKeySequence(accel.keys), this);
    shortcut->setContext(Qt::WindowShortcut);
    int command = accel.command;
    connect(shortcut, &QShortcut::activated, this, [this, command] { OnCommand(command); });
  }
}

void CMainFrame::SetStatusPaneText(int pane, const QString& text) { panes_->SetText(pane, text); }

void CMainFrame::OnTrayNotification(uint32_t icon_id, uint32_t mouse_message) {
  if (icon_id != kTrayIconId) return;
  switch (mouse_message) {
    case kMouseLeftDown:
    case kMouseLeftDoubleClick:
      ShowNormalWindow();
      break;
    case kMouseRightDown:
      OpenTrayMenu();
      break;
    default:
      break;
  }
}

void CMainFrame::OpenTrayMenu() {
  if (tray_menu_) tray_menu_->close();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const MenuItemSpec& item : kTrayMenu) {
    int command = item.command;
    connect(menu->addAction(item.text), &QAction::triggered, this,
            [this, command] { OnCommand(command); });
  }
  tray_menu_ = menu;
  menu->popup(QCursor::pos());
}

bool CMainFrame::OnFrameCommand(int id) {
  switch (id) {
    case kIdTrayOpen:
      ShowNormalWindow();
      return true;
    case kIdTrayExit:
      // Posted: the window closes only after the menu's handler has returned.
      QMetaObject::invokeMethod(
          this, [this] { OnCommand(kIdAppExit); }, Qt::QueuedConnection);
      return true;
    default:
      return false;
  }
}

void CMainFrame::ShowNormalWindow() {
  showNormal();
  raise();
  activateWindow();
}

bool CMainFrame::OnSysCommand(uint32_t command) {
  // Whole values, no masking of the low four bits.
  if (command != kSysCommandMinimize && command != kSysCommandClose) return false;
  hide();
  return true;
}

void CMainFrame::OnClose() { GetActiveDocument().OnCloseDocument(); }

bool CMainFrame::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // Pane 0 is ours: the framework's temporary message would hide the panes.
    if (open_menus_ > 0) {
      panes_->ShowPrompt(static_cast<QStatusTipEvent*>(event)->tip());
    }
    return true;
  }
  return CFrameWnd::event(event);
}

void CMainFrame::moveEvent(QMoveEvent* event) {
  CFrameWnd::moveEvent(event);
  SavePlacement();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  CFrameWnd::resizeEvent(event);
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
  WriteSetting(settings_, kSettingWndPosX, static_cast<uint32_t>(p.x));
  WriteSetting(settings_, kSettingWndPosY, static_cast<uint32_t>(p.y));
  WriteSetting(settings_, kSettingWndSizeX, static_cast<uint32_t>(p.width));
  WriteSetting(settings_, kSettingWndSizeY, static_cast<uint32_t>(p.height));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (event->spontaneous()) {
    // The title bar's close button, the system menu, Alt+F4: to the tray.
    event->ignore();
    OnSysCommand(kSysCommandClose);
    return;
  }
  // Exit, or the session ending: close the document and with it the window.
  if (!destroyed()) OnClose();
  event->accept();
}

void CMainFrame::changeEvent(QEvent* event) {
  CFrameWnd::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    // Hiding from inside the state change confuses some window managers.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (isMinimized()) OnSysCommand(kSysCommandMinimize);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace vt
