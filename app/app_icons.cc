/*
 * Builds the icons from XPM data compiled in, so no image file is read at run time.
 */
#include "app/app_icons.h"

namespace vt {
namespace {

#include "app/icons/tray_16.xpm"
#include "app/icons/vtserver_16.xpm"
#include "app/icons/vtserver_32.xpm"

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  // Both sizes go into one icon, so Qt can pick by the size needed.
  icon.addPixmap(QPixmap(vtserver_16_xpm));
  icon.addPixmap(QPixmap(vtserver_32_xpm));
  return icon;
}

QPixmap ProgramPixmap32() { return QPixmap(vtserver_32_xpm); }

QIcon TrayIcon() { return QIcon(QPixmap(tray_16_xpm)); }

}  // namespace vt
