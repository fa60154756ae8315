#include "app/port_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/dialog_units.h"
#include "app/port_text.h"

namespace vt {
namespace {

// Dialog 132, in dialog units.
constexpr DialogItem kDialog{0, 0, 163, 74};
constexpr DialogItem kEdit{83, 20, 40, 14};
constexpr DialogItem kOk{25, 53, 50, 14};
constexpr DialogItem kCancel{88, 53, 50, 14};
constexpr DialogItem kLabel{39, 23, 40, 8};

}  // namespace

CPortDlg::CPortDlg(QWidget* parent, uint32_t port, Complaint complain)
    : QDialog(parent, kFixedDialogFlags), port_(port), complain_(std::move(complain)) {
  setWindowTitle("Server Port");
  DialogBaseUnits base = BaseUnitsFor(font());
  setFixedSize(DluToPixels(kDialog, base).size());

  auto* label = new QLabel("Server Port:", this);
  label->setTextFormat(Qt::PlainText);
  PlaceItem(*label, kLabel, base);

  edit_ = new QLineEdit(QString::fromStdString(FormatPort(port)), this);
  PlaceItem(*edit_, kEdit, base);

  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  PlaceItem(*ok, kOk, base);
  connect(ok, &QPushButton::clicked, this, &CPortDlg::accept);

  auto* cancel = new QPushButton("Cancel", this);
  PlaceItem(*cancel, kCancel, base);
  connect(cancel, &QPushButton::clicked, this, &CPortDlg::reject);

  edit_->setFocus();
  edit_->selectAll();
}

void CPortDlg::accept() {
  std::optional<uint32_t> value =
      ParsePortText(edit_->text().left(static_cast<qsizetype>(kPortTextLimit)).toStdString());
  if (!value) {
    if (complain_) complain_(this, kPortParseError);
    edit_->setFocus();
    edit_->selectAll();
    return;
  }
  port_ = *value;
  QDialog::accept();
}

}  // namespace vt
