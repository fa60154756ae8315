// The frame of the program's dialogs: a caption with the system menu and the
// close button, no help button, and a size the layout fixes (the dialog
// grows with the font and the screen's scale, but the user cannot resize it).
#pragma once

#include <QDialog>
#include <QLayout>

namespace vt {

inline void MakeFixedDialog(QDialog& dialog, QLayout& layout) {
  dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  layout.setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace vt
