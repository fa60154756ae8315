// The main window's actions, one QAction per menu item and per accelerator,
// and the two menus built from them: the menu bar (File, Settings, Help) and
// the tray icon's menu (Open, Exit). The window connects each action to its
// slot; the accelerators that do nothing are left unconnected but still take
// their keys, so that no child widget acts on them (the list would copy its
// current row on Ctrl+C, for one).
//
// Ownership: the actions and menus are children of the window given.
#pragma once

#include <QAction>
#include <QList>

class QMenu;
class QMenuBar;
class QWidget;

namespace vt {

struct MainActions {
  QAction* restart_server;  // File > Restart Server, Ctrl+N
  QAction* exit;            // File > Exit
  QAction* server_port;     // Settings > Server Port
  QAction* about;           // Help > About VTServer...
  QAction* open;            // Ctrl+O
  QAction* save;            // Ctrl+S
  QList<QAction*> inert;    // undo, cut, copy, paste, next and previous pane
  QAction* tray_open;       // tray menu > Open
  QAction* tray_exit;       // tray menu > Exit
};

// Creates every action; those reached by keys alone are added to `window`.
MainActions CreateMainActions(QWidget& window);

// Fills the menu bar; returns its menus, left to right.
QList<QMenu*> CreateMenuBar(QMenuBar& bar, const MainActions& actions);

QMenu* CreateTrayMenu(QWidget& parent, const MainActions& actions);

}  // namespace vt
