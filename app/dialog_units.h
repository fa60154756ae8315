// Dialog templates give positions in dialog units, a quarter of the average
// character width across and an eighth of the character height down, so a
// dialog keeps its proportions with the font. These turn a template's table
// into pixels for the font in use.
#pragma once

#include <QFont>
#include <QRect>

class QWidget;

namespace vt {

struct DialogBaseUnits {
  int x;  // average character width, pixels
  int y;  // character height, pixels
};

DialogBaseUnits BaseUnitsFor(const QFont& font);

// Rounds to the nearest pixel, halves away from zero.
QRect DluToPixels(const QRect& dlu, DialogBaseUnits base);

// One control of a dialog template.
struct DialogItem {
  int x, y, width, height;  // dialog units
};

QRect DluToPixels(const DialogItem& item, DialogBaseUnits base);
void PlaceItem(QWidget& widget, const DialogItem& item, DialogBaseUnits base);

// The frame of the program's dialogs: a caption with the system menu and the
// close button, and a size the user cannot change.
inline constexpr Qt::WindowFlags kFixedDialogFlags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
    Qt::MSWindowsFixedSizeDialogHint;

}  // namespace vt
