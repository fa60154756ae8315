// The window's life beside the tray: tray notifications, the tray menu, the
// system commands, Exit, and the single-instance rule.
#include <QMenu>

#include "app/commands.h"
#include "platform/instance_lock.h"
#include "tests/app/desktop_app_fixture.h"

namespace vt::testing {
namespace {

using DesktopWindowTest = DesktopAppTest;

TEST_F(DesktopWindowTest, TrayNotificationsShowTheWindowOrOpenTheMenu) {
  ASSERT_TRUE(Start());
  struct Case {
    uint32_t icon_id;
    uint32_t mouse_message;
    bool shows;
  };
  const Case kCases[] = {
      {kTrayIconId, kMouseLeftDown, true},
      {kTrayIconId, kMouseLeftDoubleClick, true},
      {kTrayIconId + 1, kMouseLeftDown, false},  // another icon
      {kTrayIconId, 0x202, false},               // button release
      {kTrayIconId, 0x200, false},               // move
      {kTrayIconId, 0x206, false},               // right double click
      {kTrayIconId, kMouseMiddleDown, false},
  };
  for (const Case& c : kCases) {
    frame().hide();
    frame().OnTrayNotification(c.icon_id, c.mouse_message);
    EXPECT_EQ(frame().isVisible(), c.shows) << c.icon_id << " " << std::hex << c.mouse_message;
    EXPECT_EQ(frame().tray_menu(), nullptr);
  }

  frame().setWindowState(Qt::WindowMinimized);
  frame().OnTrayNotification(kTrayIconId, kMouseLeftDown);
  EXPECT_FALSE(frame().isMinimized()) << "shown normal, not minimised";

  frame().hide();
  frame().OnTrayNotification(kTrayIconId, kMouseRightDown);
  QMenu* menu = frame().tray_menu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "&Open");
  EXPECT_EQ(menu->actions()[1]->text(), "E&xit");
  EXPECT_FALSE(frame().isVisible());
  menu->actions()[0]->trigger();
  EXPECT_TRUE(frame().isVisible());
}

TEST_F(DesktopWindowTest, TrayExitIsPostedThenStopsTheServer) {
  ASSERT_TRUE(Start());
  auto client = LoggedInClient("alpha");
  frame().OnTrayNotification(kTrayIconId, kMouseRightDown);
  ASSERT_NE(frame().tray_menu(), nullptr);
  frame().tray_menu()->actions()[1]->trigger();
  EXPECT_FALSE(frame().destroyed()) << "Exit must be posted, not run inside the menu";
  EXPECT_TRUE(server().running());

  ASSERT_TRUE(PumpUntil([&] { return frame().destroyed(); }));
  EXPECT_FALSE(server().running());
  EXPECT_EQ(view().topLevelItemCount(), 0);
  EXPECT_FALSE(frame().isVisible());
}

TEST_F(DesktopWindowTest, MinimiseAndCloseHideTheWindowOtherCommandsDoNot) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(frame().OnSysCommand(kSysCommandClose));
  EXPECT_FALSE(frame().isVisible());
  frame().OnTrayNotification(kTrayIconId, kMouseLeftDown);
  EXPECT_TRUE(frame().OnSysCommand(kSysCommandMinimize));
  EXPECT_FALSE(frame().isVisible());
  frame().show();
  // Whole values: the low four bits are not masked off.
  EXPECT_FALSE(frame().OnSysCommand(kSysCommandClose + 1));
  EXPECT_FALSE(frame().OnSysCommand(0xF120));  // restore
  EXPECT_TRUE(frame().isVisible());
  EXPECT_TRUE(server().listening()) << "hiding leaves the server alone";

  // The window manager's minimise button arrives as a state change.
  frame().setWindowState(Qt::WindowMinimized);
  EXPECT_TRUE(PumpUntil([&] { return !frame().isVisible(); }));
}

TEST_F(DesktopWindowTest, MenuExitClosesTheDocument) {
  ASSERT_TRUE(Start());
  frame().OnCommand(kIdAppExit);
  EXPECT_TRUE(frame().destroyed());
  EXPECT_FALSE(server().running());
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
