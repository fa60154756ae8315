/*
 * Lays out the icon, the text and an OK button in one row, all owned by the dialog and destroyed
 * with it; OK ends the dialog through accept().
 */
#include "app/about_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/app_icons.h"
#include "app/fixed_dialog.h"

namespace vt {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(kAboutCaption);

  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramPixmap32());

  // Plain text: "&" would not be a mnemonic here.
  auto* text = new QLabel(kAboutText, this);
  text->setTextFormat(Qt::PlainText);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Vertical, this);
  // Set outright, so the label does not follow the platform's or a translation's wording.
  buttons->button(QDialogButtonBox::Ok)->setText("OK");
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(icon, 0, Qt::AlignVCenter);
  // Gaps are measured in the dialog's font, so they grow with larger text.
  layout->addSpacing(fontMetrics().averageCharWidth() * 3);
  layout->addWidget(text, 0, Qt::AlignVCenter);
  layout->addSpacing(fontMetrics().averageCharWidth() * 6);
  layout->addWidget(buttons, 0, Qt::AlignTop);
  MakeFixedDialog(*this, *layout);
}

}  // namespace vt
