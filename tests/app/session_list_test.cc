// The session list: the model over a real server's table, checked by Qt's
// model tester through every row change, and the view's remembered widths.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTextDocument>

#include "app/desktop_server.h"
#include "app/key_link.h"
#include "protocol/list_update.h"
#include "tests/app/qt_test_env.h"
#include "ui/session_list_model.h"
#include "ui/vtserver_view.h"

namespace vt {
namespace {

// The model tester's complaints, gathered instead of printed.
std::vector<std::string>* g_model_complaints = nullptr;

void GatherModelComplaints(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (g_model_complaints != nullptr && context.category != nullptr &&
      std::string_view(context.category) == "qt.modeltest") {
    g_model_complaints->push_back(text.toStdString());
  }
}

class SessionListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::QtApp();
    store_.Write("Port", 0);  // any free port
    server_ = DesktopServer::Create(store_, MakeDeviceIo());
    ASSERT_NE(server_, nullptr);
    server_->Start();
    model_ = std::make_unique<SessionListModel>(server_->rows());
    ConnectRows(*server_, *model_);
    g_model_complaints = &complaints_;
    previous_handler_ = qInstallMessageHandler(GatherModelComplaints);
    tester_ = std::make_unique<QAbstractItemModelTester>(
        model_.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
  }

  void TearDown() override {
    server_->Stop();  // before the model goes, as the program does it
    tester_.reset();
    qInstallMessageHandler(previous_handler_);
    g_model_complaints = nullptr;
    EXPECT_TRUE(complaints_.empty()) << complaints_.front();
  }

  SessionServer& core() { return server_->session_server(); }
  QString Text(int row, int column) { return model_->index(row, column).data().toString(); }
  int AddRow(const std::string& address, const std::string& name) {
    int row = core().rows().Append(address);
    core().rows().SetText(row, kColumnName, name);
    return row;
  }

  testing::TempSettings temp_;
  SettingsStore store_{temp_.path()};
  MachineWindowSettings window_settings_{store_};
  std::unique_ptr<DesktopServer> server_;
  std::unique_ptr<SessionListModel> model_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
  std::vector<std::string> complaints_;
  QtMessageHandler previous_handler_ = nullptr;
};

TEST_F(SessionListTest, ColumnsAndHeadings) {
  ASSERT_EQ(model_->columnCount(), 4);
  const char* headings[] = {"Address", "Name", "Command", "Status"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(model_->headerData(i, Qt::Horizontal).toString(), headings[i]);
    EXPECT_EQ(model_->headerData(i, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>() &
                  Qt::AlignHorizontal_Mask,
              Qt::AlignLeft);
  }
  EXPECT_EQ(model_->rowCount(), 0);
}

TEST_F(SessionListTest, RowsFollowTheSessionTable) {
  AddRow("10.0.0.1", "alpha");
  int second = AddRow("10.0.0.2", "beta");
  AddRow("10.0.0.3", "gamma");
  ASSERT_EQ(model_->rowCount(), 3);
  EXPECT_EQ(Text(1, 0), "10.0.0.2");
  EXPECT_EQ(Text(1, 1), "beta");
  EXPECT_EQ(Text(1, 2), "");  // empty until the first list update

  struct Update {
    int command_index;
    int32_t status;
    const char* command;
    const char* status_text;
  };
  const Update kUpdates[] = {
      {kIndexLogin, 0, "LOGIN", "0"},
      {kIndexRead, -1, "READ", "-1"},
      {kIndexStatus, 0x8001, "STATUS", "-32767"},
      {kIndexStatus, 0x10302, "STATUS", "770"},  // only the low 16 bits travel
      {kIndexCrypt, 32767, "CRYPT", "32767"},
      {8, 5, "CRYPT", "32767"},  // outside 0..7: nothing changes
  };
  for (const Update& u : kUpdates) {
    core().rows().ListUpdate(second, u.command_index, u.status);
    EXPECT_EQ(Text(1, 2), u.command) << u.command_index << " " << u.status;
    EXPECT_EQ(Text(1, 3), u.status_text) << u.command_index << " " << u.status;
  }

  // Removing a row moves the later ones up with their own texts.
  core().rows().Remove(0, kCloseReplaced);
  ASSERT_EQ(model_->rowCount(), 2);
  EXPECT_EQ(Text(0, 1), "beta");
  EXPECT_EQ(Text(0, 2), "CRYPT");
  EXPECT_EQ(Text(1, 1), "gamma");
  EXPECT_EQ(Text(1, 2), "");

  // A stop closes every session, one removal at a time.
  server_->Stop();
  EXPECT_EQ(model_->rowCount(), 0);
}

// The four columns stay; how the client came is the row's tooltip, its
// invisible characters shown as escapes.
TEST_F(SessionListTest, TheRowsTooltipSaysTlsAndTheClientCertificate) {
  struct Case {
    bool tls;
    const char* subject;
    const char* tooltip;
  } const kCases[] = {
      {false, "", "Not encrypted (the clear port)"},
      {true, "", "Encrypted (TLS), no client certificate"},
      {true, "CN=<b>ws-7</b>,O=Site", "Encrypted (TLS), client certificate CN=<b>ws-7</b>,O=Site"},
      // A right-to-left override would show "CN=ws-7exe.pdf": shown as an escape.
      {true,
       "CN=ws-7\xE2\x80\xAE"
       "fdp.exe",
       "Encrypted (TLS), client certificate CN=ws-7\\u{202E}fdp.exe"},
  };
  for (const Case& c : kCases) {
    const int row = AddRow("10.0.0.1", "alpha");
    auto record = std::make_unique<SessionRecord>();
    record->tls = c.tls;
    record->tls_subject = c.subject;
    core().rows().Attach(row, std::move(record));
    for (int column = 0; column < 4; ++column) {
      // What the tooltip shows: Qt renders text that looks like markup as
      // markup, so a subject must come escaped to be read as written.
      const QString tooltip = model_->index(row, column).data(Qt::ToolTipRole).toString();
      QTextDocument shown;
      if (Qt::mightBeRichText(tooltip))
        shown.setHtml(tooltip);
      else
        shown.setPlainText(tooltip);
      EXPECT_EQ(shown.toPlainText().toStdString(), c.tooltip);
    }
  }
  EXPECT_EQ(model_->columnCount(), 4);
}

TEST_F(SessionListTest, RemovalIsAnnouncedWhileTheRowIsStillThere) {
  AddRow("10.0.0.1", "alpha");
  AddRow("10.0.0.2", "beta");
  QStringList seen;
  QObject watcher;  // ends the connection with this test
  QObject::connect(model_.get(), &QAbstractItemModel::rowsAboutToBeRemoved, &watcher,
                   [&](const QModelIndex&, int first, int) { seen << Text(first, 1); });
  core().rows().Remove(0, kCloseReplaced);
  EXPECT_EQ(seen, QStringList{"alpha"});
}

// The view: report style, widths read once and written on a divider's release.
class SessionViewTest : public SessionListTest {
 protected:
  std::unique_ptr<CVTServerView> MakeView() {
    auto view = std::make_unique<CVTServerView>(window_settings_);
    view->resize(600, 200);
    view->setModel(model_.get());
    return view;
  }

  std::vector<uint32_t> StoredWidths() {
    std::vector<uint32_t> widths;
    for (int i = 0; i < 4; ++i) {
      widths.push_back(store_.Read("ColWidth" + std::to_string(i)).value_or(0));
    }
    return widths;
  }
};

void SendMouse(QWidget* widget, QEvent::Type type, int x, Qt::MouseButtons buttons) {
  QPointF pos(x, widget->height() / 2);
  QMouseEvent event(type, pos, widget->mapToGlobal(pos),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

TEST_F(SessionViewTest, ReportStyleAndDefaultWidthsWrittenBack) {
  auto view = MakeView();
  EXPECT_EQ(view->columnWidth(0), 150);
  EXPECT_EQ(view->columnWidth(3), 50);
  EXPECT_EQ(StoredWidths(), (std::vector<uint32_t>{150, 150, 150, 50}));
  EXPECT_FALSE(view->rootIsDecorated());
  EXPECT_FALSE(view->isSortingEnabled());
  EXPECT_FALSE(view->header()->sectionsMovable());
  EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(SessionViewTest, StoredWidthsTakeTheLow16Bits) {
  store_.Write("ColWidth0", 90);
  store_.Write("ColWidth1", 0x10064);  // the list sees 100
  store_.Write("ColWidth3", 4);        // narrower than Qt's own minimum
  auto view = MakeView();
  EXPECT_EQ(view->columnWidth(0), 90);
  EXPECT_EQ(view->columnWidth(1), 100);
  EXPECT_EQ(view->columnWidth(3), 4);
  EXPECT_EQ(store_.Read("ColWidth1"), 0x10064u);  // present values are not rewritten
  EXPECT_EQ(store_.Read("ColWidth2"), 150u);      // absent ones get their default
  view->SaveColumnWidths();
  EXPECT_EQ(store_.Read("ColWidth3"), 4u) << "a drag elsewhere keeps the narrow width";

  // A restart changes rows only; the columns keep their widths.
  store_.Write("ColWidth0", 60);
  server_->Restart();
  EXPECT_EQ(view->columnWidth(0), 90);
}

TEST_F(SessionViewTest, WidthsAreWrittenWhenTheDividerIsReleased) {
  auto view = MakeView();
  view->show();
  QWidget* header = view->header()->viewport();
  store_.Write("ColWidth3", 77);  // proves whether anything was written

  // A press inside a heading, away from the dividers, writes nothing.
  SendMouse(header, QEvent::MouseButtonPress, 75, Qt::LeftButton);
  SendMouse(header, QEvent::MouseButtonRelease, 75, Qt::NoButton);
  EXPECT_EQ(store_.Read("ColWidth3"), 77u);

  // Drag the divider between Name and Command 40 pixels to the right.
  int divider = view->header()->sectionViewportPosition(1) + view->columnWidth(1) - 1;
  SendMouse(header, QEvent::MouseButtonPress, divider, Qt::LeftButton);
  SendMouse(header, QEvent::MouseMove, divider + 20, Qt::LeftButton);
  SendMouse(header, QEvent::MouseMove, divider + 40, Qt::LeftButton);
  EXPECT_EQ(view->columnWidth(1), 190);
  EXPECT_EQ(store_.Read("ColWidth1"), 150u) << "written during the drag";
  SendMouse(header, QEvent::MouseButtonRelease, divider + 40, Qt::NoButton);

  // All four, each as the list reports it at the release.
  EXPECT_EQ(StoredWidths(), (std::vector<uint32_t>{150, 190, 150, 50}));
}

TEST_F(SessionViewTest, ScrollToRowShowsTheRow) {
  auto view = MakeView();
  view->show();
  for (int i = 0; i < 60; ++i) core().rows().Append("10.0.0." + std::to_string(i));
  QObject::connect(server_.get(), &DesktopServer::rowScrollRequested, view.get(),
                   &CVTServerView::ScrollToRow);
  core().rows().Scroll(59);
  QRect rect = view->visualRect(model_->index(59, 0));
  EXPECT_TRUE(view->viewport()->rect().contains(rect));
}

}  // namespace
}  // namespace vt
