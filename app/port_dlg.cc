/*
 * Shows the current port as text and converts the edited text back to a number when accept() runs.
 * The constructor fills the field and connects both buttons; accept() either stores the parsed
 * value and closes, or complains and leaves the dialog open. port() therefore keeps its earlier
 * value after a cancel or a refusal.
 */
#include "app/port_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/fixed_dialog.h"
#include "app/port_text.h"

namespace vt {

CPortDlg::CPortDlg(QWidget* parent, uint32_t port, Complaint complain)
    : QDialog(parent), port_(port), complain_(std::move(complain)) {
  setWindowTitle("Server Port");

  auto* label = new QLabel("Server Port:", this);
  label->setTextFormat(Qt::PlainText);
  edit_ = new QLineEdit(QString::fromStdString(FormatPort(port)), this);
  label->setBuddy(edit_);
  auto* field = new QHBoxLayout;
  field->addStretch();
  field->addWidget(label);
  field->addWidget(edit_);
  field->addStretch();

  // Texts set here: some platform themes put mnemonics into the standard ones.
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->button(QDialogButtonBox::Ok)->setText("OK");
  buttons_->button(QDialogButtonBox::Cancel)->setText("Cancel");
  buttons_->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons_->setCenterButtons(true);
  connect(buttons_, &QDialogButtonBox::accepted, this, &CPortDlg::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &CPortDlg::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(field);
  layout->addSpacing(fontMetrics().height());
  layout->addWidget(buttons_);
  MakeFixedDialog(*this, *layout);

  edit_->setFocus();
  edit_->selectAll();
}

void CPortDlg::accept() {
  // Cut before the conversion, so a huge paste is not converted whole; ParsePortText then applies
  // the same limit to the bytes.
  std::optional<uint32_t> value =
      ParsePortText(edit_->text().left(static_cast<qsizetype>(kPortTextLimit)).toStdString());
  if (!value) {
    if (complain_) complain_(this, kPortParseError);
    edit_->setFocus();
    edit_->selectAll();
    return;
  }
  // Set before the base class closes the dialog and emits accepted(), so listeners read the new
  // port.
  port_ = *value;
  QDialog::accept();
}

}  // namespace vt
