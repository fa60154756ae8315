// The main window: remembered placement, the status bar, the caption, the
// menu bar and accelerators, and its life beside the tray icon (minimise and
// close hide it; the tray shows it again; Exit ends the program).
//
// Ownership: created and owned by the single-document template; the view is
// its central widget. The settings store outlives it.
#pragma once

#include <QMenu>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/frame_wnd.h"
#include "app/status_panes.h"
#include "app/window_placement.h"
#include "platform/settings_store.h"

namespace vt {

// Tray notification: the icon's identifier and the mouse messages it reports.
inline constexpr uint32_t kTrayIconId = 555;
inline constexpr uint32_t kMouseLeftDown = 0x201;
inline constexpr uint32_t kMouseLeftDoubleClick = 0x203;
inline constexpr uint32_t kMouseRightDown = 0x204;
inline constexpr uint32_t kMouseMiddleDown = 0x207;
// System commands that send the window to the tray.
inline constexpr uint32_t kSysCommandMinimize = 0xF020;
inline constexpr uint32_t kSysCommandClose = 0xF060;

class CMainFrame : public CFrameWnd {
  Q_OBJECT

 public:
  // Builds the view inside `parent`; the result must be a QWidget too.
  using ViewFactory = std::function<CView*(QWidget* parent)>;

  CMainFrame(CDocument& document, SettingsStore& settings, const ViewFactory& make_view);
  ~CMainFrame() override;

  CView* GetActiveView() const override { return view_; }
  void SetStatusPaneText(int pane, const QString& text) override;
  QString StatusPaneText(int pane) const { return panes_->Text(pane); }

  // The tray icon's notification; identifiers other than 555 are ignored.
  void OnTrayNotification(uint32_t icon_id, uint32_t mouse_message);
  // Minimise and close go to the tray; false for every other command.
  bool OnSysCommand(uint32_t command);
  // The framework's closing of the main window: closes the document, which
  // stops the server and destroys this window.
  void OnClose();

  // The tray menu while it is open (for tests), else null.
  QMenu* tray_menu() const { return tray_menu_; }

 protected:
  bool OnFrameCommand(int id) override;
  bool event(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void CreateMenuBar();
  void CreateAccelerators();
  void OpenTrayMenu();
  void ShowNormalWindow();
  void SavePlacement();

  SettingsStore& settings_;
  CView* view_ = nullptr;
  std::unique_ptr<StatusPanes> panes_;
  QPointer<QMenu> tray_menu_;
  int open_menus_ = 0;
};

}  // namespace vt
