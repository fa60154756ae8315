// The program's icons, drawn for this program (icons/make_icons.py): the
// program icon (window, About box) at 16 and 32 pixels, and the tray icon.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace vt {

QIcon ProgramIcon();
QPixmap ProgramPixmap32();
QIcon TrayIcon();

}  // namespace vt
