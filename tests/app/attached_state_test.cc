// The attached window as people meet it: where --attach-if-running attaches
// (and that it then starts no server), what the title says with no server,
// with a server that refuses this user and after losing one, where the
// window keeps its placement, and both windows' status bars at the default
// 400 pixels.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSettings>
#include <QStatusBar>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/app_names.h"
#include "app/attached_server.h"
#include "app/main_frame.h"
#include "tests/app/desktop_app_fixture.h"

namespace vt {
namespace {

using testing::PumpUntil;

constexpr char kServing[] =
    "{\"ok\":true,\"may_change\":false,\"sessions\":[],\"server\":{\"port\":4954},"
    "\"status_bar\":{\"title\":\"box\",\"panes\":[\"192.0.2.9\",\"4954\",\"box\",\"256\"]}}\n";
constexpr char kRefusal[] =
    "{\"ok\":false,\"error\":\"not allowed: root, the server's user or group vtserver-admin "
    "may ask\"}\n";

// A control socket whose every answer is one fixed line: a server that
// serves (no sessions) or one that refuses this user.
class FakePeer {
 public:
  FakePeer(const std::string& path, const char* answer) {
    EXPECT_TRUE(server_.listen(QString::fromStdString(path)));
    QObject::connect(&server_, &QLocalServer::newConnection, [this, answer] {
      QLocalSocket* peer = server_.nextPendingConnection();
      peers_.push_back(peer);
      QObject::connect(peer, &QLocalSocket::readyRead, [peer, answer] {
        while (peer->canReadLine()) {
          peer->readLine();
          peer->write(answer);
        }
      });
    });
  }
  // The server goes away: its connections close, its socket is removed.
  void Close() {
    for (QLocalSocket* peer : peers_) peer->abort();
    server_.close();
  }

 private:
  QLocalServer server_;
  std::vector<QLocalSocket*> peers_;
};

// A socket file no server listens on, as one that ended without removing it leaves.
void LeaveStaleSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

class AttachedStateTest : public testing::DesktopAppTest {
 protected:
  void SetUp() override {
    DesktopAppTest::SetUp();
    control_path_ = socket_dir_.filePath("control").toStdString();
    machine_settings_ = socket_dir_.filePath("machine.conf").toStdString();
    setenv("VTSERVER_CONTROL", control_path_.c_str(), 1);
  }
  void TearDown() override {
    if (attached_app_) attached_app_->Finish();
    attached_app_.reset();
    setenv("VTSERVER_CONTROL", "", 1);
    DesktopAppTest::TearDown();
  }

  // A second program as vtserver --attach or --attach-if-running starts it,
  // with a machine-wide settings file of its own that the test watches.
  DesktopApp& StartSecond(CommandLine::Attach mode) {
    DesktopApp::Options options = MakeOptions();
    options.attach = mode;
    options.settings_path = machine_settings_;
    attached_app_ = std::make_unique<DesktopApp>(std::nullopt, std::move(options));
    EXPECT_TRUE(attached_app_->Start());
    return *attached_app_;
  }
  QString Title() { return attached_app_->main_frame()->windowTitle(); }
  static QString Caption(const char* title) { return QString(title) + " - " + kAppTitle; }

  QTemporaryDir socket_dir_;
  std::string control_path_;
  std::string machine_settings_;
  std::unique_ptr<DesktopApp> attached_app_;
};

// Whatever the instance lock says (free here: no server of this test's
// instance name runs), a socket where a server answers, even one that
// refuses this user, means attach; a socket nobody listens on does not.
TEST_F(AttachedStateTest, AttachIfRunningAttachesWhereAServerAnswersAndStartsNoServer) {
  {
    FakePeer serving(control_path_, kServing);
    DesktopApp& app = StartSecond(CommandLine::Attach::kIfRunning);
    EXPECT_EQ(app.server(), nullptr) << "a second server was started";
    ASSERT_NE(app.attached(), nullptr);
    EXPECT_TRUE(PumpUntil([&] { return Title() == Caption("box"); })) << Title().toStdString();
    app.Finish();
    attached_app_.reset();
  }
  {
    FakePeer refusing(control_path_, kRefusal);
    DesktopApp& app = StartSecond(CommandLine::Attach::kIfRunning);
    EXPECT_EQ(app.server(), nullptr) << "a second server was started";
    ASSERT_NE(app.attached(), nullptr);
    EXPECT_TRUE(PumpUntil([&] { return Title() == Caption("Not allowed"); }))
        << Title().toStdString();
    EXPECT_EQ(app.attached()->state(), AttachedServer::State::kNotAllowed);
    const QString pane = app.main_frame()->StatusPaneText(0);
    EXPECT_TRUE(pane.contains("vtserver-admin")) << pane.toStdString();
    EXPECT_FALSE(app.main_frame()->actions().restart_server->isEnabled());
    app.Finish();
    attached_app_.reset();
  }
  LeaveStaleSocket(control_path_);
  DesktopApp& app = StartSecond(CommandLine::Attach::kIfRunning);
  EXPECT_NE(app.server(), nullptr) << "a socket nobody listens on kept it from serving";
  EXPECT_EQ(app.attached(), nullptr);
}

TEST_F(AttachedStateTest, TheTitleSaysNoServerThenTheServerThenReconnecting) {
  StartSecond(CommandLine::Attach::kAlways);
  EXPECT_TRUE(PumpUntil([&] { return Title() == Caption("No server"); })) << Title().toStdString();
  FakePeer peer(control_path_, kServing);
  EXPECT_TRUE(PumpUntil([&] { return Title() == Caption("box"); }, std::chrono::seconds(10)))
      << Title().toStdString();
  EXPECT_EQ(attached_app_->main_frame()->StatusPaneText(4), "256");
  peer.Close();
  EXPECT_TRUE(PumpUntil([&] { return Title() == Caption("Reconnecting"); }))
      << Title().toStdString();
  EXPECT_FALSE(std::filesystem::exists(machine_settings_));
}

// The attached window keeps its placement and column widths in the user's
// own settings; the machine-wide file is never written (nor made).
TEST_F(AttachedStateTest, PlacementAndColumnWidthsAreTheUsersOwn) {
  FakePeer peer(control_path_, kServing);
  {
    CMainFrame& window = *StartSecond(CommandLine::Attach::kAlways).main_frame();
    window.show();
    window.move(100, 80);
    window.view().setColumnWidth(1, 90);
    window.view().SaveColumnWidths();
    ASSERT_TRUE(PumpUntil([&] {
      return QSettings(kProfileOrganisation, kAppTitle)
                 .value(QString(kAttachedGroup) + "/WndPosX")
                 .toInt() == 100;
    }));
    attached_app_->Finish();
    attached_app_.reset();
  }
  QSettings user(kProfileOrganisation, kAppTitle);
  EXPECT_EQ(user.value(QString(kAttachedGroup) + "/WndPosY").toInt(), 80);
  EXPECT_EQ(user.value(QString(kAttachedGroup) + "/ColWidth1").toInt(), 90);
  EXPECT_FALSE(std::filesystem::exists(machine_settings_));

  CMainFrame& again = *StartSecond(CommandLine::Attach::kAlways).main_frame();
  EXPECT_EQ(again.pos(), QPoint(100, 80));
  EXPECT_EQ(again.view().columnWidth(1), 90);
  EXPECT_FALSE(std::filesystem::exists(machine_settings_));
}

// At the default 400 pixels the device status value is shown whole in both
// windows: the host name yields its room first, cut short, whole in its
// tooltip.
TEST_F(AttachedStateTest, BothWindowsShowTheDeviceStatusWholeAtTheDefaultSize) {
  ASSERT_TRUE(Start());  // serves, with its control socket where the second looks
  CMainFrame& attached = *StartSecond(CommandLine::Attach::kAlways).main_frame();
  ASSERT_TRUE(PumpUntil(
      [&] { return attached_app_->attached()->state() == AttachedServer::State::kConnected; }));
  const QString host = "a-rather-long-host-name.example.org";
  for (CMainFrame* window : {&frame(), &attached}) {
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return window->width() == 400; })) << window->width();
    for (const char* status : {"256", "65535"}) {
      SCOPED_TRACE(status);
      window->SetStatusPaneText(3, host);
      window->SetStatusPaneText(4, status);
      QCoreApplication::processEvents();
      QLabel* pane = window->StatusPaneLabel(4);
      const QFontMetrics metrics = pane->fontMetrics();
      const int indent = metrics.horizontalAdvance(QLatin1Char('x')) / 2;
      EXPECT_GE(pane->contentsRect().width() - indent, metrics.horizontalAdvance(status));
      EXPECT_LE(pane->geometry().right(), pane->parentWidget()->width())
          << "pane 4 runs off the status bar";
      QLabel* host_pane = window->StatusPaneLabel(3);
      EXPECT_EQ(window->StatusPaneText(3), host);
      EXPECT_EQ(host_pane->toolTip(), host);
      EXPECT_NE(host_pane->text(), host) << "the host name was not cut short";
    }
  }
}

}  // namespace
}  // namespace vt
