// The accelerator table, pressed as keys through Qt's own shortcut dispatch.
#include <QClipboard>
#include <QTest>

#include "tests/app/desktop_app_fixture.h"

namespace vt::testing {
namespace {

using DesktopAcceleratorTest = DesktopAppTest;

TEST_F(DesktopAcceleratorTest, KeysRunTheirCommandsAndTheRestNothing) {
  ASSERT_TRUE(Start());
  frame().activateWindow();
  // Qt matches a window's shortcuts only while that window is active, so keys sent earlier could
  // be lost and leave the counts at zero.
  ASSERT_TRUE(PumpUntil([&] { return frame().isActiveWindow(); }));
  answer_ok_ = false;  // a restart question is answered Cancel

  // The expected numbers are running totals, not counts per key: Ctrl+N asks the one restart
  // question, Ctrl+O adds an open prompt, Ctrl+S adds a save prompt, and the later rows repeat 1,
  // 1, 1 because their keys must add nothing. The order of the rows therefore matters.
  struct Case {
    const char* keys;
    size_t questions;
    int opens;
    int saves;
  };
  const Case kCases[] = {
      {"Ctrl+N", 1, 0, 0},        {"Ctrl+O", 1, 1, 0}, {"Ctrl+S", 1, 1, 1},    {"Ctrl+Z", 1, 1, 1},
      {"Alt+Backspace", 1, 1, 1}, {"Ctrl+X", 1, 1, 1}, {"Shift+Del", 1, 1, 1}, {"Ctrl+C", 1, 1, 1},
      {"Ctrl+Ins", 1, 1, 1},      {"Ctrl+V", 1, 1, 1}, {"Shift+Ins", 1, 1, 1}, {"F6", 1, 1, 1},
      {"Shift+F6", 1, 1, 1},
  };
  for (const Case& c : kCases) {
    QTest::keySequence(&frame(), QKeySequence(c.keys));
    EXPECT_EQ(questions_.size(), c.questions) << c.keys;
    EXPECT_EQ(open_asked_, c.opens) << c.keys;
    EXPECT_EQ(save_asked_, c.saves) << c.keys;
  }
  EXPECT_TRUE(server().listening());
  EXPECT_TRUE(frame().isVisible());
}

TEST_F(DesktopAcceleratorTest, KeysThatDoNothingDoNotReachTheList) {
  ASSERT_TRUE(Start());
  auto client = LoggedInClient("alpha");
  frame().activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return frame().isActiveWindow(); }));
  CVTServerView& list = frame().view();
  list.setFocus();
  // The login gave the list a row. Making it current gives the list something to copy, so an
  // unchanged clipboard means the key was stopped.
  list.setCurrentIndex(model().index(0, 0));
  QApplication::clipboard()->setText("before");
  // The list itself would copy its current row on Ctrl+C.
  for (const char* keys : {"Ctrl+C", "Ctrl+Ins"}) {
    QTest::keySequence(&list, QKeySequence(keys));
    EXPECT_EQ(QApplication::clipboard()->text(), "before") << keys;
  }
}

}  // namespace
}  // namespace vt::testing
