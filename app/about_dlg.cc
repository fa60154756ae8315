#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/app_icons.h"
#include "app/dialog_units.h"

namespace vt {
namespace {

// Dialog 100, in dialog units.
constexpr DialogItem kDialog{0, 0, 235, 55};
constexpr DialogItem kIcon{11, 17, 20, 20};
constexpr DialogItem kText{56, 15, 102, 8};
constexpr DialogItem kOk{178, 7, 50, 16};

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent, kFixedDialogFlags) {
  setWindowTitle(kAboutCaption);
  DialogBaseUnits base = BaseUnitsFor(font());
  setFixedSize(DluToPixels(kDialog, base).size());

  // An icon control takes the icon's own size; the template only places it.
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramPixmap32());
  icon->setGeometry(QRect(DluToPixels(kIcon, base).topLeft(), QSize(32, 32)));

  // Plain text: "&" would not be a mnemonic here.
  auto* text = new QLabel(kAboutText, this);
  text->setTextFormat(Qt::PlainText);
  PlaceItem(*text, kText, base);

  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  PlaceItem(*ok, kOk, base);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace vt
