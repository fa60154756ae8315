/*
 * Scales dialog-template rectangles to pixels: BaseUnitsFor measures the font, and the other
 * functions multiply by its result, over 4 across and over 8 down.
 */
#include "app/dialog_units.h"

#include <QFontMetrics>
#include <QWidget>

namespace vt {
namespace {

// The half takes the product's sign because division truncates toward zero: 6 * 7 / 4 is 44 / 4 =
// 11, and -6 gives -11.
int MulDiv(int value, int numerator, int denominator) {
  long long product = static_cast<long long>(value) * numerator;
  long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : (product - half) / denominator);
}

}  // namespace

DialogBaseUnits BaseUnitsFor(const QFont& font) {
  QFontMetrics metrics(font);
  static const QString kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // 52 letters over 26 is twice the average, so adding 1 before halving rounds: an advance of 390
  // gives 15, then 8.
  int width = (metrics.horizontalAdvance(kAlphabet) / 26 + 1) / 2;
  return DialogBaseUnits{width > 0 ? width : 1, metrics.height() > 0 ? metrics.height() : 1};
}

QRect DluToPixels(const QRect& dlu, DialogBaseUnits base) {
  return QRect(MulDiv(dlu.x(), base.x, 4), MulDiv(dlu.y(), base.y, 8),
               MulDiv(dlu.width(), base.x, 4), MulDiv(dlu.height(), base.y, 8));
}

QRect DluToPixels(const DialogItem& item, DialogBaseUnits base) {
  return DluToPixels(QRect(item.x, item.y, item.width, item.height), base);
}

void PlaceItem(QWidget& widget, const DialogItem& item, DialogBaseUnits base) {
  widget.setGeometry(DluToPixels(item, base));
}

}  // namespace vt
