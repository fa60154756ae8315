// The window's life beside the tray: tray activations, the tray menu, close
// and minimise, Exit, and the single-instance rule.
#include <QtTest/qtestspontaneevent.h>

#include <QCloseEvent>
#include <QMenu>

#include "platform/instance_lock.h"
#include "tests/app/desktop_app_fixture.h"

namespace vt::testing {
namespace {

using DesktopWindowTest = DesktopAppTest;

TEST_F(DesktopWindowTest, TrayActivationsShowTheWindowAndTheMenuHasOpenAndExit) {
  ASSERT_TRUE(Start());
  struct Case {
    QSystemTrayIcon::ActivationReason reason;
    bool shows;
  };
  const Case kCases[] = {
      {QSystemTrayIcon::Trigger, true},       // left button
      {QSystemTrayIcon::DoubleClick, true},   // left double click
      {QSystemTrayIcon::Context, false},      // the right button opens the menu instead
      {QSystemTrayIcon::MiddleClick, false},  //
      {QSystemTrayIcon::Unknown, false},
  };
  for (const Case& c : kCases) {
    frame().hide();
    frame().OnTrayActivated(c.reason);
    EXPECT_EQ(frame().isVisible(), c.shows) << c.reason;
  }

  frame().setWindowState(Qt::WindowMinimized);
  frame().OnTrayActivated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(frame().isMinimized()) << "shown normal, not minimised";

  QMenu* menu = frame().tray_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions(), (QList<QAction*>{actions().tray_open, actions().tray_exit}));
  EXPECT_EQ(actions().tray_open->text(), "&Open");
  EXPECT_EQ(actions().tray_exit->text(), "E&xit");
  frame().hide();
  actions().tray_open->trigger();
  EXPECT_TRUE(frame().isVisible());
}

TEST_F(DesktopWindowTest, TrayExitIsQueuedThenStopsTheServer) {
  ASSERT_TRUE(Start());
  auto client = LoggedInClient("alpha");
  actions().tray_exit->trigger();
  EXPECT_TRUE(server().running()) << "Exit must be queued, not run inside the menu";
  EXPECT_TRUE(frame().isVisible());

  ASSERT_TRUE(PumpUntil([&] { return !server().running(); }));
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(frame().isVisible());
}

TEST_F(DesktopWindowTest, CloseAndMinimiseHideTheWindowAndLeaveTheServer) {
  ASSERT_TRUE(Start());
  auto client = LoggedInClient("alpha");
  // The window manager's close arrives as a spontaneous close event.
  QCloseEvent close;
  QSpontaneKeyEvent::setSpontaneous(&close);
  QApplication::instance()->notify(&frame(), &close);
  EXPECT_FALSE(frame().isVisible());
  EXPECT_TRUE(server().listening());
  EXPECT_EQ(Rows(), 1);

  frame().OnTrayActivated(QSystemTrayIcon::Trigger);
  ASSERT_TRUE(frame().isVisible());
  // The minimise button arrives as a state change.
  frame().setWindowState(Qt::WindowMinimized);
  EXPECT_TRUE(PumpUntil([&] { return !frame().isVisible(); }));
  EXPECT_TRUE(server().listening()) << "hiding leaves the server alone";
  EXPECT_EQ(Rows(), 1);
}

TEST_F(DesktopWindowTest, ExitAndTheSessionsEndStopTheServer) {
  for (bool from_menu : {true, false}) {
    ASSERT_TRUE(Start());
    auto client = LoggedInClient("alpha");
    if (from_menu) {
      actions().exit->trigger();
    } else {
      frame().hide();  // the session may end while the window is in the tray
      app_->Exit();
    }
    EXPECT_FALSE(server().running()) << from_menu;
    EXPECT_EQ(Rows(), 0) << from_menu;
    EXPECT_FALSE(frame().isVisible()) << from_menu;
    app_->Finish();
    app_.reset();
  }
}

TEST_F(DesktopWindowTest, SecondInstanceEndsSilently) {
  InstanceLock first(instance_name_);
  ASSERT_TRUE(first.Acquire());
  EXPECT_FALSE(Start());
  EXPECT_EQ(app_->main_frame(), nullptr);
  EXPECT_TRUE(messages_.empty());
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(widget->isVisible()) << widget->metaObject()->className();
  }
}

TEST_F(DesktopWindowTest, LockThatCannotBeMadeLetsStartUpGoOn) {
  // Not "already running": any other failure to take the lock is no reason to stop.
  setenv("VTSERVER_INSTANCE_NAME", std::string(200, 'x').c_str(), 1);
  ASSERT_TRUE(Start());
  EXPECT_TRUE(server().listening());
}

}  // namespace
}  // namespace vt::testing
