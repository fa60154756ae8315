// Start-up, restart, open and save of the whole program.
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>

#include "app/commands.h"
#include "platform/host_address.h"
#include "tests/app/desktop_app_fixture.h"
#include "tests/e2e/e2e_util.h"

namespace vt::testing {
namespace {

using DesktopStartupTest = DesktopAppTest;

QString Caption(const std::string& title) { return QString::fromStdString(title) + " - VTServer"; }

TEST_F(DesktopStartupTest, StartsServerAndFillsCaptionAndPanes) {
  ASSERT_TRUE(Start());
  HostAddress host = GetHostAddress();
  EXPECT_EQ(frame().windowTitle(), Caption(host.name));
  EXPECT_EQ(Pane(0), "Ready");
  EXPECT_EQ(Pane(1), QString::fromStdString(host.address));
  EXPECT_EQ(Pane(2), "0");  // the stored number, not the port bound for it
  EXPECT_EQ(Pane(3), QString::fromStdString(host.name));
  EXPECT_EQ(Pane(4), "");  // until the first accepted login
  EXPECT_TRUE(server().listening());
  EXPECT_TRUE(questions_.empty()) << "the first start asks nothing";
  EXPECT_EQ(view().columnCount(), 4);

  // No notification area offscreen: the window stays shown.
  ASSERT_EQ(app_->tray_icon(), nullptr);
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(frame().isVisible());
}

TEST_F(DesktopStartupTest, MenuBarAndPrompts) {
  ASSERT_TRUE(Start());
  QList<QAction*> menus = frame().menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), "&File");
  EXPECT_EQ(menus[1]->text(), "&Settings");
  EXPECT_EQ(menus[2]->text(), "&Help");
  QList<QAction*> file = menus[0]->menu()->actions();
  ASSERT_EQ(file.size(), 3);
  EXPECT_EQ(file[0]->text(), "&Restart Server\tCtrl+N");
  EXPECT_TRUE(file[1]->isSeparator());
  EXPECT_EQ(file[2]->text(), "E&xit");
  EXPECT_EQ(menus[1]->menu()->actions()[0]->text(), "&Server Port");
  EXPECT_EQ(menus[2]->menu()->actions()[0]->text(), "&About VTServer...");

  // Pane 0 shows the prompt of the item under the pointer while the menu is open.
  QMenu* file_menu = menus[0]->menu();
  frame().menuBar()->setActiveAction(menus[0]);
  ASSERT_TRUE(file_menu->isVisible());
  EXPECT_EQ(Pane(0), "") << "an open menu with no item selected prompts nothing";
  file_menu->setActiveAction(file[2]);
  EXPECT_EQ(Pane(0), "Quit the application; prompts to save documents");
  file_menu->setActiveAction(file[0]);
  EXPECT_EQ(Pane(0), "Restart server.");
  file_menu->hide();
  EXPECT_EQ(Pane(0), "Ready");

  frame().OnCommand(kIdAppAbout);
  EXPECT_EQ(about_shown_, 1);
}

TEST_F(DesktopStartupTest, RestartAsksAndCancelKeepsEverything) {
  ASSERT_TRUE(Start());
  auto client = LoggedInClient("alpha");
  ASSERT_EQ(view().topLevelItemCount(), 1);
  EXPECT_EQ(view().topLevelItem(0)->text(2), "LOGIN");
  EXPECT_EQ(Pane(4), "256");
  uint16_t port = server().bound_port();

  answer_ok_ = false;
  frame().OnCommand(kIdFileNew);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0], "Restart Server?");
  EXPECT_EQ(view().topLevelItemCount(), 1);
  EXPECT_EQ(server().bound_port(), port);
  Reply status = OnClientThread([&] { return client->Status(Family::kCommandSet); });
  EXPECT_EQ(status.outcome, Outcome::kAccepted) << "the session survives a cancelled restart";
}

TEST_F(DesktopStartupTest, RestartWithOkClosesSessionsAndReadsThePortAnew) {
  ASSERT_TRUE(Start());
  auto client = LoggedInClient("alpha");
  uint16_t new_port = vt::test::FreePort();
  WriteSetting(store_, "Port", new_port);

  frame().OnCommand(kIdFileNew);
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_EQ(view().topLevelItemCount(), 0);
  EXPECT_EQ(server().bound_port(), new_port);
  EXPECT_EQ(Pane(2), QString::number(new_port));
  EXPECT_EQ(Pane(4), "256") << "pane 4 keeps the last login's value";
  Reply status = OnClientThread([&] { return client->Status(Family::kCommandSet); });
  EXPECT_NE(status.outcome, Outcome::kAccepted) << "the session's connection was closed";

  frame().OnCommand(kIdFileNew);
  EXPECT_EQ(questions_.size(), 2u) << "every later restart asks again";
}

TEST_F(DesktopStartupTest, OpenRestartsWithoutAskingAndEntersTheRecentList) {
  ASSERT_TRUE(Start());
  auto client = LoggedInClient("alpha");
  vt::test::TempDir dir;
  QString path = QString::fromStdString(dir.File("session.vts"));
  QFile(path).open(QIODevice::WriteOnly);

  open_name_ = path;
  frame().OnCommand(kIdFileOpen);
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(view().topLevelItemCount(), 0) << "the server was stopped and started again";
  EXPECT_TRUE(server().listening());
  EXPECT_EQ(frame().windowTitle(), Caption(GetHostAddress().name));
  ASSERT_EQ(app_->recent_files().entries().size(), 1);
  EXPECT_EQ(app_->recent_files().entries()[0], QFileInfo(path).absoluteFilePath());

  // A file that cannot be read is refused and nothing is stopped.
  auto beta = LoggedInClient("beta");
  open_name_ = path + ".missing";
  frame().OnCommand(kIdFileOpen);
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_EQ(view().topLevelItemCount(), 1);
}

TEST_F(DesktopStartupTest, SaveWritesAnEmptyFileAndTitlesTheWindowUntilTheNextStart) {
  ASSERT_TRUE(Start());
  vt::test::TempDir dir;
  QString path = QString::fromStdString(dir.File("saved.vts"));
  {
    QFile existing(path);
    existing.open(QIODevice::WriteOnly);
    existing.write("old contents");
  }
  save_name_ = path;
  frame().OnCommand(kIdFileSave);
  EXPECT_EQ(suggested_save_name_, QString::fromStdString(GetHostAddress().name));
  EXPECT_EQ(QFileInfo(path).size(), 0);
  EXPECT_EQ(frame().windowTitle(), "saved.vts - VTServer");

  frame().OnCommand(kIdFileNew);  // the next start titles it with the host name again
  EXPECT_EQ(frame().windowTitle(), Caption(GetHostAddress().name));

  // Cancelling the save prompt writes nothing.
  save_name_.clear();
  frame().OnCommand(kIdFileSave);
  EXPECT_EQ(frame().windowTitle(), Caption(GetHostAddress().name));
}

TEST_F(DesktopStartupTest, FileOnTheCommandLineIsOpenedAtStart) {
  vt::test::TempDir dir;
  QString path = QString::fromStdString(dir.File("start.vts"));
  QFile(path).open(QIODevice::WriteOnly);
  ASSERT_TRUE(Start({"vtserver", path}));
  EXPECT_TRUE(server().listening());
  EXPECT_EQ(app_->recent_files().entries().size(), 1);

  // An unreadable one ends start-up.
  app_->ExitInstance();
  app_.reset();
  EXPECT_FALSE(Start({"vtserver", path + ".missing"}));
  EXPECT_EQ(app_->main_frame(), nullptr);
}

TEST(CommandLineTest, FirstArgumentThatIsNoOption) {
  EXPECT_EQ(CommandLineFile({"vtserver"}), std::nullopt);
  EXPECT_EQ(CommandLineFile({"vtserver", "-x", "a.vts", "b.vts"}), QString("a.vts"));
}

}  // namespace
}  // namespace vt::testing
