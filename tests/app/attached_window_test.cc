// The window on a server that runs elsewhere: a DesktopApp serving in this
// process with its control socket plays the running service, and a second
// window attaches to it through that socket. Both run on Qt's loop here.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include "app/app_names.h"
#include "app/attached_server.h"
#include "app/main_frame.h"
#include "tests/app/desktop_app_fixture.h"

namespace vt {
namespace {

using testing::PumpUntil;

class AttachedWindowTest : public testing::DesktopAppTest {
 protected:
  void SetUp() override {
    DesktopAppTest::SetUp();
    control_path_ = socket_dir_.filePath("control").toStdString();
    setenv("VTSERVER_CONTROL", control_path_.c_str(), 1);
  }

  void TearDown() override {
    window_.reset();
    attached_.reset();
    setenv("VTSERVER_CONTROL", "", 1);
    DesktopAppTest::TearDown();
  }

  // The attached window's link, its list model, and Qt's model tester on it.
  void Attach() {
    attached_ = std::make_unique<AttachedServer>(QString::fromStdString(control_path_));
    window_ = std::make_unique<CMainFrame>(*attached_, user_settings_, prompts_, recent_files_);
    tester_ = std::make_unique<QAbstractItemModelTester>(
        &window_->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    attached_->Start();
  }

  SessionListModel& attached_model() { return window_->model(); }
  QString AttachedText(int row, int column) {
    return attached_model().index(row, column).data().toString();
  }
  // The attached list shows exactly the rows of the served one.
  bool SameRows() {
    if (attached_model().rowCount() != Rows()) return false;
    for (int row = 0; row < Rows(); ++row) {
      for (int column = 0; column < 4; ++column) {
        if (AttachedText(row, column) != Text(row, column)) return false;
      }
    }
    return true;
  }

  QTemporaryDir socket_dir_;
  std::string control_path_;
  UserPrompts prompts_;
  RecentFileList recent_files_;
  UserWindowSettings user_settings_{kProfileOrganisation, kAppTitle, kAttachedGroup};
  std::unique_ptr<AttachedServer> attached_;
  std::unique_ptr<CMainFrame> window_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(AttachedWindowTest, ShowsTheRunningServersRowsPanesAndTitle) {
  ASSERT_TRUE(Start());
  auto alice = LoggedInClient("alice");
  auto bob = LoggedInClient("bob");
  OnClientThread([&] { return alice->Status(Family::kCommandSet); });
  Attach();

  ASSERT_TRUE(PumpUntil([&] { return attached_model().rowCount() == 2 && SameRows(); }));
  EXPECT_EQ(AttachedText(0, 1), "alice");
  EXPECT_EQ(AttachedText(1, 1), "bob");
  EXPECT_EQ(AttachedText(0, 2), "STATUS");
  EXPECT_EQ(attached_model().index(0, 1).data(Qt::ToolTipRole).toString(),
            "<qt>Not encrypted (the clear port)</qt>");
  for (int pane = 1; pane <= 4; ++pane) {
    EXPECT_TRUE(PumpUntil([&] { return window_->StatusPaneText(pane) == Pane(pane); }))
        << "pane " << pane << ": " << window_->StatusPaneText(pane).toStdString();
  }
  EXPECT_EQ(window_->windowTitle(), frame().windowTitle());
  EXPECT_TRUE(attached_->may_change());
  EXPECT_TRUE(window_->actions().restart_server->isEnabled());
  ASSERT_NE(window_->disconnect_action(), nullptr);
  EXPECT_TRUE(window_->disconnect_action()->isEnabled());

  // Changes on the server reach the window: a new command, a session's end.
  OnClientThread([&] { return bob->Serial(Family::kCommandSet); });
  EXPECT_TRUE(PumpUntil([&] { return AttachedText(1, 2) == "SERIAL"; }));
  OnClientThread([&] { return alice->Logout(Family::kCommandSet); });
  EXPECT_TRUE(PumpUntil([&] { return attached_model().rowCount() == 1 && SameRows(); }));
}

TEST_F(AttachedWindowTest, DisconnectFromTheWindowEndsThatSession) {
  ASSERT_TRUE(Start());
  auto alice = LoggedInClient("alice");
  auto bob = LoggedInClient("bob");
  Attach();
  ASSERT_TRUE(PumpUntil([&] { return attached_model().rowCount() == 2; }));

  window_->view().setCurrentIndex(attached_model().index(1, 0));
  window_->disconnect_action()->trigger();
  ASSERT_TRUE(PumpUntil([&] { return Rows() == 1 && attached_model().rowCount() == 1; }));
  EXPECT_EQ(Text(0, 1), "alice");
  EXPECT_EQ(AttachedText(0, 1), "alice");
}

TEST_F(AttachedWindowTest, SaysWhenTheServerIsGoneAndReconnectsWhenItIsBack) {
  ASSERT_TRUE(Start());
  auto alice = LoggedInClient("alice");
  Attach();
  ASSERT_TRUE(
      PumpUntil([&] { return attached_->connected() && attached_model().rowCount() == 1; }));
  EXPECT_EQ(window_->StatusPaneText(0), kReadyText);

  app_->Finish();
  app_.reset();
  ASSERT_TRUE(PumpUntil([&] { return !attached_->connected(); }));
  EXPECT_EQ(attached_model().rowCount(), 0);
  EXPECT_TRUE(window_->StatusPaneText(0).startsWith("No server at"))
      << window_->StatusPaneText(0).toStdString();
  EXPECT_FALSE(window_->actions().restart_server->isEnabled());

  ASSERT_TRUE(Start());
  auto bob = LoggedInClient("bob");
  ASSERT_TRUE(PumpUntil([&] { return attached_->connected() && attached_model().rowCount() == 1; },
                        std::chrono::seconds(10)));
  EXPECT_EQ(AttachedText(0, 1), "bob");
  EXPECT_EQ(window_->StatusPaneText(0), kReadyText);
  EXPECT_TRUE(PumpUntil([&] { return window_->actions().restart_server->isEnabled(); }));
}

// A server that grants this user nothing: every command that would change
// it is greyed out, and the rows are still shown.
TEST_F(AttachedWindowTest, WithoutTheRightToChangeTheCommandsAreGreyedOut) {
  QLocalServer fake;
  ASSERT_TRUE(fake.listen(QString::fromStdString(control_path_)));
  QObject::connect(&fake, &QLocalServer::newConnection, [&] {
    QLocalSocket* peer = fake.nextPendingConnection();
    QObject::connect(peer, &QLocalSocket::readyRead, [peer] {
      while (peer->canReadLine()) {
        const QByteArray line = peer->readLine();
        if (line.contains("\"rights\"")) {
          peer->write("{\"ok\":true,\"may_change\":false}\n");
        } else if (line.contains("\"sessions\"")) {
          peer->write(
              "{\"ok\":true,\"sessions\":[{\"id\":7,\"row\":0,\"address\":\"192.0.2.1\","
              "\"name\":\"carol\",\"command\":\"READ\",\"status\":\"0\"}]}\n");
        } else if (line.contains("\"status\"")) {
          peer->write(
              "{\"ok\":true,\"server\":{\"port\":4954},\"status_bar\":{\"title\":\"box\","
              "\"panes\":[\"192.0.2.9\",\"4954\",\"box\",\"65535\"]}}\n");
        } else {
          peer->write("{\"ok\":false,\"error\":\"not permitted\"}\n");
        }
      }
    });
  });
  Attach();
  ASSERT_TRUE(PumpUntil([&] { return attached_model().rowCount() == 1; }));
  EXPECT_EQ(AttachedText(0, 1), "carol");
  EXPECT_TRUE(PumpUntil([&] { return window_->StatusPaneText(4) == "65535"; }));
  EXPECT_EQ(window_->windowTitle(), QString("box - ") + kAppTitle);
  EXPECT_FALSE(attached_->may_change());
  EXPECT_FALSE(window_->actions().restart_server->isEnabled());
  EXPECT_FALSE(window_->actions().server_port->isEnabled());
  EXPECT_FALSE(window_->actions().open->isEnabled());
  EXPECT_FALSE(window_->disconnect_action()->isEnabled());
  EXPECT_TRUE(window_->actions().about->isEnabled());
}

// Pane 4 keeps the design's 30 pixels at least and grows to show a 16-bit
// status whole in the font in use; so do the port's and the address's.
TEST_F(AttachedWindowTest, WidestPaneValuesAreShownWhole) {
  ASSERT_TRUE(Start());
  frame().SetStatusPaneText(1, "255.255.255.255");
  frame().SetStatusPaneText(2, "65535");
  frame().SetStatusPaneText(4, "65535");
  for (int pane : {1, 2, 4}) {
    QLabel* shown = frame().StatusPaneLabel(pane);
    const QFontMetrics metrics = shown->fontMetrics();
    const int indent = metrics.horizontalAdvance(QLatin1Char('x')) / 2;
    EXPECT_GE(shown->contentsRect().width() - indent, metrics.horizontalAdvance(shown->text()))
        << "pane " << pane << " cuts " << shown->text().toStdString();
    if (pane == 4) {
      EXPECT_GE(shown->contentsRect().width(), 30);
    }
  }
}

}  // namespace
}  // namespace vt
