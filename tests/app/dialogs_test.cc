#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/about_dlg.h"
#include "app/port_dlg.h"
#include "tests/app/qt_test_env.h"

namespace vt {
namespace {

class PortDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::QtApp(); }

  std::unique_ptr<CPortDlg> MakeDialog(uint32_t port) {
    return std::make_unique<CPortDlg>(
        nullptr, port, [this](QWidget*, const QString& text) { complaints_.push_back(text); });
  }

  static QPushButton* Ok(CPortDlg& dialog) {
    return dialog.buttons()->button(QDialogButtonBox::Ok);
  }

  std::vector<QString> complaints_;
};

TEST_F(PortDialogTest, ShowsThePortAsUnsignedWithLabelAndButtons) {
  EXPECT_EQ(MakeDialog(4294967295u)->edit()->text(), "4294967295");
  auto dialog = MakeDialog(4954);
  EXPECT_EQ(dialog->edit()->text(), "4954");
  EXPECT_EQ(dialog->edit()->selectedText(), "4954");
  EXPECT_EQ(dialog->windowTitle(), "Server Port");
  QList<QLabel*> labels = dialog->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), "Server Port:");
  EXPECT_EQ(Ok(*dialog)->text(), "OK");
  EXPECT_TRUE(Ok(*dialog)->isDefault());
  EXPECT_EQ(dialog->buttons()->button(QDialogButtonBox::Cancel)->text(), "Cancel");
}

TEST_F(PortDialogTest, RefusesTextWithoutANumberAndKeepsItSelected) {
  for (const char* text : {"", "   ", "abc", "x50"}) {
    auto dialog = MakeDialog(4954);
    dialog->edit()->setText(text);
    dialog->edit()->deselect();
    Ok(*dialog)->click();
    EXPECT_NE(dialog->result(), QDialog::Accepted) << text;
    EXPECT_EQ(dialog->edit()->selectedText(), dialog->edit()->text()) << text;
    EXPECT_EQ(dialog->port(), 4954u);
  }
  ASSERT_EQ(complaints_.size(), 4u);
  EXPECT_EQ(complaints_[0], "Please enter a positive integer.");
}

TEST_F(PortDialogTest, OkTakesWhatPercentUReadsAndCancelNothing) {
  auto dialog = MakeDialog(4954);
  dialog->edit()->setText(" 50a ");
  Ok(*dialog)->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(dialog->port(), 50u);
  EXPECT_TRUE(complaints_.empty());

  auto cancelled = MakeDialog(4954);
  cancelled->edit()->setText("5000");
  cancelled->buttons()->button(QDialogButtonBox::Cancel)->click();
  EXPECT_EQ(cancelled->result(), QDialog::Rejected);
  EXPECT_EQ(cancelled->port(), 4954u);
}

TEST_F(PortDialogTest, GrowsWithTheFont) {
  auto small = MakeDialog(4954);
  auto large = MakeDialog(4954);
  QFont font = small->font();
  font.setPointSize(8);
  small->setFont(font);
  font.setPointSize(20);
  large->setFont(font);
  small->adjustSize();
  large->adjustSize();
  EXPECT_GT(large->width(), small->width());
  EXPECT_GT(large->height(), small->height());
}

TEST(AboutDialogTest, ShowsNameVersionIconAndOk) {
  testing::QtApp();
  CAboutDlg dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), "About VTServer");
  bool text_found = false;
  bool icon_found = false;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    text_found = text_found || label->text() == "VTServer Version 2.0";
    icon_found = icon_found || !label->pixmap().isNull();
  }
  EXPECT_TRUE(text_found);
  EXPECT_TRUE(icon_found);
  auto buttons = dialog.findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), "OK");
  EXPECT_TRUE(buttons[0]->isDefault());
  buttons[0]->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace vt
