// Start-up, the menus, restart, open, save and the Server Port command of the
// whole program, driven through its actions.
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>

#include "platform/host_address.h"
#include "tests/app/desktop_app_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace vt::testing {
namespace {

using DesktopStartupTest = DesktopAppTest;

// The window title expected for a document or host name: "box" gives "box - VTServer".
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
  EXPECT_EQ(model().columnCount(), 4);
  EXPECT_EQ(frame().centralWidget(), &frame().view());

  // No notification area offscreen: the window stays shown.
  ASSERT_EQ(frame().tray_icon(), nullptr);
  // The condition never holds, so this simply runs the event loop for 50 ms, long enough for a
  // hide queued during start-up to take effect before the check below.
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
  // Actions are compared by pointer: the menu must hold the very objects the other tests trigger,
  // not copies with the same text.
  EXPECT_EQ(file[0], actions().restart_server);
  EXPECT_EQ(file[0]->text(), "&Restart Server\tCtrl+N");
  EXPECT_TRUE(file[1]->isSeparator());
  EXPECT_EQ(file[2], actions().exit);
  EXPECT_EQ(file[2]->text(), "E&xit");
  EXPECT_EQ(menus[1]->menu()->actions(), QList<QAction*>{actions().server_port});
  EXPECT_EQ(actions().server_port->text(), "&Server Port");
  EXPECT_EQ(menus[2]->menu()->actions(), QList<QAction*>{actions().about});
  EXPECT_EQ(actions().about->text(), "&About VTServer...");

  // Pane 0 shows the prompt of the item under the pointer while the menu is open.
  QMenu* file_menu = menus[0]->menu();
  // Making a menu bar entry active pops its menu up without a pointer. The empty pane has to be
  // checked before an item is made active, since from then on the pane shows that item's prompt.
  frame().menuBar()->setActiveAction(menus[0]);
  ASSERT_TRUE(file_menu->isVisible());
  EXPECT_EQ(Pane(0), "") << "an open menu with no item selected prompts nothing";
  file_menu->setActiveAction(file[2]);
  EXPECT_EQ(Pane(0), "Quit the application; prompts to save documents");
  file_menu->setActiveAction(file[0]);
  EXPECT_EQ(Pane(0), "Restart server.");
  file_menu->setActiveAction(menus[1]->menu()->actions()[0]);  // no prompt of its own
  file_menu->hide();
  EXPECT_EQ(Pane(0), "Ready");

  actions().about->trigger();
  EXPECT_EQ(about_shown_, 1);
}

TEST_F(DesktopStartupTest, RestartAsksAndCancelKeepsEverything) {
  ASSERT_TRUE(Start());
  auto client = LoggedInClient("alpha");
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(Text(0, 1), "alpha");
  EXPECT_EQ(Text(0, 2), "LOGIN");
  EXPECT_EQ(Text(0, 3), "0");
  EXPECT_EQ(Pane(4), "256");
  // The stored port is 0, so the system picks the number at each bind. Keeping it lets the check
  // after the cancelled question show that the listening socket was not replaced.
  uint16_t port = server().bound_port();

  answer_ok_ = false;
  actions().restart_server->trigger();
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0], "Restart Server?");
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(server().bound_port(), port);
  Reply status = OnClientThread([&] { return client->Status(Family::kCommandSet); });
  EXPECT_EQ(status.outcome, Outcome::kAccepted) << "the session survives a cancelled restart";
  // The row moved on from LOGIN, so the request reached the same session and the list still
  // follows it.
  EXPECT_EQ(Text(0, 2), "STATUS");
}

TEST_F(DesktopStartupTest, RestartWithOkClosesSessionsAndReadsThePortAnew) {
  ASSERT_TRUE(Start());
  auto client = LoggedInClient("alpha");
  uint16_t new_port = vt::test::FreePort();
  // Written while the server runs, which changes nothing yet; the restart below has to read the
  // store again to bind this number. The question is answered OK here, as no test line sets it to
  // Cancel.
  store_.Write("Port", new_port);

  actions().restart_server->trigger();
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(server().bound_port(), new_port);
  EXPECT_EQ(Pane(2), QString::number(new_port));
  EXPECT_EQ(Pane(4), "256") << "pane 4 keeps the last login's value";
  // The old client does not log in again, so its request can only succeed if its connection
  // outlived the restart.
  Reply status = OnClientThread([&] { return client->Status(Family::kCommandSet); });
  EXPECT_NE(status.outcome, Outcome::kAccepted) << "the session's connection was closed";

  actions().restart_server->trigger();
  EXPECT_EQ(questions_.size(), 2u) << "every later restart asks again";
}

TEST_F(DesktopStartupTest, ServerPortChangesTheNextStartOnly) {
  ASSERT_TRUE(Start());
  uint16_t bound = server().bound_port();
  std::optional<uint32_t> answer;
  // Starts at 1, a number the dialog is not expected to offer, so the later check for 0 also
  // proves that the prompt was really called.
  uint32_t offered = 1;
  // The prompt is replaced by one that notes the number offered and returns whatever `answer`
  // holds at that moment. Both are captured by reference, so each step below only sets `answer`
  // and triggers the command again.
  prompts_port_ = [&](QWidget*, uint32_t current) {
    offered = current;
    return answer;
  };

  answer = std::nullopt;  // Cancel
  actions().server_port->trigger();
  EXPECT_EQ(offered, 0u) << "the port the server was started with";
  EXPECT_EQ(store_.Read("Port"), 0u);

  // The dialog still works from 0. If confirming 0 wrote to the store, 1234 would be overwritten
  // with 0; finding 1234 afterwards shows that an unchanged number is not written.
  store_.Write("Port", 1234);  // shows whether the unchanged number writes
  answer = 0;                  // OK with the number unchanged
  actions().server_port->trigger();
  EXPECT_EQ(store_.Read("Port"), 1234u);

  answer = 4294967295u;  // "-1" in the field
  actions().server_port->trigger();
  EXPECT_EQ(store_.Read("Port"), 4294967295u);
  EXPECT_EQ(server().bound_port(), bound) << "the running server is not touched";
  EXPECT_EQ(Pane(2), "0");
  actions().server_port->trigger();
  EXPECT_EQ(offered, 4294967295u) << "the dialog offers the last number confirmed";

  // Port 0 lets the system choose a free one, so the restart can bind again after the out-of-range
  // number stored above.
  store_.Write("Port", 0);
  actions().restart_server->trigger();
  EXPECT_NE(server().bound_port(), 0);
}

TEST_F(DesktopStartupTest, OpenRestartsWithoutAskingAndEntersTheRecentList) {
  ASSERT_TRUE(Start());
  auto client = LoggedInClient("alpha");
  vt::test::TempDir dir;
  QString path = QString::fromStdString(dir.File("session.vts"));
  // The temporary QFile creates an empty file and closes it again at the end of the statement.
  QFile(path).open(QIODevice::WriteOnly);

  open_name_ = path;
  actions().open->trigger();
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(Rows(), 0) << "the server was stopped and started again";
  EXPECT_TRUE(server().listening());
  EXPECT_EQ(frame().windowTitle(), Caption(GetHostAddress().name));
  ASSERT_EQ(app_->recent_files().entries().size(), 1);
  EXPECT_EQ(app_->recent_files().entries()[0], QFileInfo(path).absoluteFilePath());

  // A file that cannot be read is refused and nothing is stopped.
  auto beta = LoggedInClient("beta");
  open_name_ = path + ".missing";
  actions().open->trigger();
  EXPECT_EQ(messages_, std::vector<QString>{"Failed to open document."});
  EXPECT_EQ(Rows(), 1);

  // Cancelling the prompt does nothing.
  open_name_.clear();
  actions().open->trigger();
  // The prompt was shown for the good file, the missing one and the cancelled one, hence 3.
  EXPECT_EQ(open_asked_, 3);
  EXPECT_EQ(Rows(), 1);
}

TEST_F(DesktopStartupTest, SaveWritesAnEmptyFileAndTitlesTheWindowUntilTheNextStart) {
  ASSERT_TRUE(Start());
  vt::test::TempDir dir;
  QString path = QString::fromStdString(dir.File("saved.vts"));
  {
    // Old contents make the size check meaningful: 0 bytes afterwards means the save emptied the
    // file. The inner scope closes it first, so the text is on disk before the save.
    QFile existing(path);
    existing.open(QIODevice::WriteOnly);
    existing.write("old contents");
  }
  save_name_ = path;
  actions().save->trigger();
  EXPECT_EQ(suggested_save_name_, QString::fromStdString(GetHostAddress().name));
  EXPECT_EQ(QFileInfo(path).size(), 0);
  EXPECT_EQ(frame().windowTitle(), "saved.vts - VTServer");
  ASSERT_EQ(app_->recent_files().entries().size(), 1);

  actions().restart_server->trigger();  // the next start titles it with the host name again
  EXPECT_EQ(frame().windowTitle(), Caption(GetHostAddress().name));

  // Cancelling the save prompt writes nothing; a file that cannot be written says so.
  save_name_.clear();
  actions().save->trigger();
  EXPECT_EQ(frame().windowTitle(), Caption(GetHostAddress().name));
  // The parent folder does not exist, so the file cannot be created. The single message expected
  // below also shows that the cancelled save before it reported nothing.
  save_name_ = QString::fromStdString(dir.File("no-such-folder/saved.vts"));
  actions().save->trigger();
  EXPECT_EQ(messages_, std::vector<QString>{"Failed to save document."});
  EXPECT_EQ(frame().windowTitle(), Caption(GetHostAddress().name));
}

TEST_F(DesktopStartupTest, FileOnTheCommandLineIsOpenedAtStart) {
  vt::test::TempDir dir;
  QString path = QString::fromStdString(dir.File("start.vts"));
  QFile(path).open(QIODevice::WriteOnly);
  // The path goes through start-up itself rather than the Open command, yet must end up in the
  // recent list in the same way and without a restart question.
  ASSERT_TRUE(Start(path));
  EXPECT_TRUE(server().listening());
  EXPECT_EQ(app_->recent_files().entries().size(), 1);
  EXPECT_TRUE(questions_.empty());
}

TEST_F(DesktopStartupTest, UnreadableFileOnTheCommandLineEndsStartUpBeforeAnythingIsStored) {
  EXPECT_FALSE(Start(QString::fromStdString(temp_.path()) + ".missing"));
  EXPECT_EQ(app_->main_frame(), nullptr);
  EXPECT_EQ(messages_, std::vector<QString>{"Failed to open document."});
  // A column width missing from the store shows that start-up stopped before writing its settings.
  EXPECT_EQ(store_.Read("ColWidth0"), std::nullopt);
}

}  // namespace
}  // namespace vt::testing
