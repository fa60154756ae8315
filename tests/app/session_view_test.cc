/*
 * Drives the list view with a real server and a temporary settings store, checking columns,
 * widths, rows and the port command. MakeView builds a view and runs its initial update, which
 * starts the server and reads the stored widths or fills in missing ones, so settings meant for
 * that step must be written before it. After that, row calls on the server show up as items of the
 * tree, and a divider drag on the header ends in the store.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>

#include "app/app_settings.h"
#include "app/commands.h"
#include "server/list_update.h"
#include "tests/app/qt_test_env.h"
#include "ui/vtserver_view.h"

namespace vt {
namespace {

// Delivers one synthetic event synchronously at half the widget's height, so a test can check its
// effect on the next line. A move names no button of its own; the buttons argument says what is
// held, which is why a release passes NoButton there.
void SendMouse(QWidget* widget, QEvent::Type type, int x, Qt::MouseButtons buttons) {
  QPointF pos(x, widget->height() / 2);
  QMouseEvent event(type, pos, widget->mapToGlobal(pos),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

class SessionViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::QtApp();
    WriteSetting(store_, "Port", 0);  // any free port
  }

  // The view as the framework makes it: constructed, then its initial update.
  std::unique_ptr<CVTServerView> MakeView() {
    auto view = std::make_unique<CVTServerView>(nullptr, context_);
    view->resize(600, 200);
    view->OnInitialUpdate();
    return view;
  }

  // An absent width counts as 0, so a value that was never written shows up as a mismatch and not
  // as a crash.
  std::vector<uint32_t> StoredWidths() {
    std::vector<uint32_t> widths;
    for (int i = 0; i < 4; ++i) {
      widths.push_back(ReadSetting(store_, "ColWidth" + std::to_string(i)).value_or(0));
    }
    return widths;
  }

  // A row that does not exist gives a text of its own, which keeps it apart from a real cell that
  // is still empty.
  QString Text(CVTServerView& view, int row, int column) {
    QTreeWidgetItem* item = view.topLevelItem(row);
    return item ? item->text(column) : QString("<no row>");
  }

  // The order of these members matters: store_ takes its path from temp_, and context_ is built
  // from the members above it, so it comes last and is destroyed first.
  testing::TempSettings temp_;
  SettingsStore store_{temp_.path()};
  EventLoop loop_;
  SystemClock clock_;
  UserPrompts prompts_;
  ServerContext context_{loop_, store_, clock_, nullptr, nullptr, &prompts_};
};

TEST_F(SessionViewTest, FirstInitialUpdateStartsServerAndWritesDefaultWidths) {
  auto view = MakeView();
  EXPECT_TRUE(view->server().listening());
  ASSERT_EQ(view->columnCount(), 4);
  const char* headings[] = {"Address", "Name", "Command", "Status"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(view->headerItem()->text(i), headings[i]);
    EXPECT_EQ(view->headerItem()->textAlignment(i) & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  }
  EXPECT_EQ(view->columnWidth(0), 150);
  EXPECT_EQ(view->columnWidth(3), 50);
  EXPECT_EQ(StoredWidths(), (std::vector<uint32_t>{150, 150, 150, 50}));
  EXPECT_FALSE(view->isSortingEnabled());
  EXPECT_FALSE(view->header()->sectionsMovable());
  EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(SessionViewTest, StoredWidthsAreUsedOnceAndTakeTheLow16Bits) {
  WriteSetting(store_, "ColWidth0", 90);
  WriteSetting(store_, "ColWidth1", 0x10064);  // the list control sees 100
  WriteSetting(store_, "ColWidth3", 4);        // narrower than Qt's own minimum
  auto view = MakeView();
  EXPECT_EQ(view->columnWidth(0), 90);
  // 0x10064 cut to its low 16 bits is 0x0064, which is 100.
  EXPECT_EQ(view->columnWidth(1), 100);
  EXPECT_EQ(view->columnWidth(3), 4);
  EXPECT_EQ(ReadSetting(store_, "ColWidth1"), 0x10064u);  // present values are not rewritten
  EXPECT_EQ(ReadSetting(store_, "ColWidth2"), 150u);      // absent ones get their default
  view->SaveColumnWidths();
  EXPECT_EQ(ReadSetting(store_, "ColWidth3"), 4u) << "a drag elsewhere keeps the narrow width";

  // A later initial update (a restart) keeps the columns as they are.
  WriteSetting(store_, "ColWidth0", 60);
  // These two calls play the restart. The 60 just stored must be ignored, because the columns
  // already took their widths in the first initial update.
  view->OnUpdate(nullptr, -1);
  view->OnInitialUpdate();
  EXPECT_EQ(view->columnWidth(0), 90);
  EXPECT_EQ(view->columnCount(), 4);
}

TEST_F(SessionViewTest, WidthsAreWrittenWhenTheDividerIsReleased) {
  auto view = MakeView();
  view->show();
  QWidget* header = view->header()->viewport();
  // The column is really 50 wide, so a save would replace the 77.
  WriteSetting(store_, "ColWidth3", 77);  // proves whether anything was written

  // A press inside a heading, away from the dividers, writes nothing.
  SendMouse(header, QEvent::MouseButtonPress, 75, Qt::LeftButton);
  SendMouse(header, QEvent::MouseButtonRelease, 75, Qt::NoButton);
  EXPECT_EQ(ReadSetting(store_, "ColWidth3"), 77u);

  // Drag the divider between Name and Command 40 pixels to the right.
  int divider = view->header()->sectionViewportPosition(1) + view->columnWidth(1) - 1;
  // The first two columns are 150 wide each, so Name starts at 150 and the divider is grabbed at
  // 150 + 150 - 1 = 299, the last pixel of Name. The two moves add 40 in all, giving 190.
  SendMouse(header, QEvent::MouseButtonPress, divider, Qt::LeftButton);
  SendMouse(header, QEvent::MouseMove, divider + 20, Qt::LeftButton);
  SendMouse(header, QEvent::MouseMove, divider + 40, Qt::LeftButton);
  EXPECT_EQ(view->columnWidth(1), 190);
  EXPECT_EQ(ReadSetting(store_, "ColWidth1"), 150u) << "written during the drag";
  SendMouse(header, QEvent::MouseButtonRelease, divider + 40, Qt::NoButton);

  // All four, each as the list reports it at the release.
  EXPECT_EQ(StoredWidths(), (std::vector<uint32_t>{150, 190, 150, 50}));
}

TEST_F(SessionViewTest, RowsFollowTheSessionTable) {
  auto view = MakeView();
  SessionServer& server = view->server();
  int first = server.AppendRow("10.0.0.1");
  server.SetRowText(first, kColumnName, "alpha");
  int second = server.AppendRow("10.0.0.2");
  server.SetRowText(second, kColumnName, "beta");
  ASSERT_EQ(view->topLevelItemCount(), 2);
  EXPECT_EQ(Text(*view, 1, 0), "10.0.0.2");
  EXPECT_EQ(Text(*view, 1, 1), "beta");
  EXPECT_EQ(Text(*view, 1, 2), "");  // empty until the first list update

  struct Update {
    int command_index;
    int32_t status;
    const char* command;
    const char* status_text;
  };
  // The status is shown as a signed 16-bit number: 0x8001 is 32769, less 65536 gives -32767, and
  // 0x10302 keeps 0x0302, which is 770. The order counts, since the last entry expects the texts
  // left by the one before it.
  const Update kUpdates[] = {
      {kIndexLogin, 0, "LOGIN", "0"},
      {kIndexRead, -1, "READ", "-1"},
      {kIndexStatus, 0x8001, "STATUS", "-32767"},
      {kIndexStatus, 0x10302, "STATUS", "770"},  // only the low 16 bits travel
      {kIndexCrypt, 32767, "CRYPT", "32767"},
      {8, 5, "CRYPT", "32767"},  // outside 0..7: nothing changes
  };
  for (const Update& u : kUpdates) {
    server.SendListUpdate(second, u.command_index, u.status);
    EXPECT_EQ(Text(*view, 1, 2), u.command) << u.command_index << " " << u.status;
    EXPECT_EQ(Text(*view, 1, 3), u.status_text) << u.command_index << " " << u.status;
  }

  // Removing a row moves the later ones up with their own texts.
  server.RemoveRow(first);
  // The row held in second has moved from 1 to 0, so the old index no longer names it.
  ASSERT_EQ(view->topLevelItemCount(), 1);
  EXPECT_EQ(Text(*view, 0, 1), "beta");
  EXPECT_EQ(Text(*view, 0, 2), "CRYPT");
}

TEST_F(SessionViewTest, ScrollRowIntoViewShowsTheRow) {
  auto view = MakeView();
  view->show();
  for (int i = 0; i < 60; ++i) view->server().AppendRow("10.0.0." + std::to_string(i));
  // Sixty rows do not fit into a view 200 pixels high, so the last one is visible only if the
  // scroll worked.
  view->server().ScrollRowIntoView(59);
  QRect rect = view->visualItemRect(view->topLevelItem(59));
  EXPECT_TRUE(view->viewport()->rect().contains(rect));
}

TEST_F(SessionViewTest, ServerPortChangesTheNextStartOnly) {
  auto view = MakeView();
  uint16_t bound = view->server().bound_port();
  ASSERT_NE(bound, 0);

  // The prompt returns whatever answer holds when it is called, so each step sets answer first.
  // Starting offered at 1 lets the later 0 prove that the prompt ran.
  std::optional<uint32_t> answer;
  uint32_t offered = 1;
  prompts_.server_port = [&](QWidget*, uint32_t current) {
    offered = current;
    return answer;
  };

  answer = std::nullopt;  // Cancel
  view->OnCmdMsg(kIdServerPort);
  EXPECT_EQ(offered, 0u);
  EXPECT_EQ(ReadSetting(store_, "Port"), 0u);

  // The store now differs from the number the prompt offers. If OK with 0 were compared with the
  // store, it would count as a change and overwrite the 1234.
  WriteSetting(store_, "Port", 1234);  // shows whether the unchanged number writes
  answer = 0;                          // OK with the number unchanged
  view->OnServerPort();
  EXPECT_EQ(ReadSetting(store_, "Port"), 1234u);

  // This is 0xFFFFFFFF, the 32 bits of -1, and it is kept whole. The configured port changes at
  // once, while the bound one stays.
  answer = 4294967295u;  // "-1" in the field
  view->OnServerPort();
  EXPECT_EQ(view->server().port(), 4294967295u);
  EXPECT_EQ(ReadSetting(store_, "Port"), 4294967295u);
  EXPECT_EQ(view->server().bound_port(), bound) << "the running server is not touched";
}

}  // namespace
}  // namespace vt
