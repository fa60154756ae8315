#include "app/main_actions.h"

#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <initializer_list>

namespace vt {
namespace {

// An action with its text, its status-bar prompt and its keys, if any.
QAction* MakeAction(QWidget& window, const char* text, const char* prompt = nullptr,
                    std::initializer_list<const char*> keys = {}) {
  auto* action = new QAction(text, &window);
  if (prompt != nullptr) action->setStatusTip(prompt);
  QList<QKeySequence> shortcuts;
  for (const char* key : keys) shortcuts << QKeySequence(key);
  action->setShortcuts(shortcuts);
  return action;
}

// An action reached by its keys alone: it lives on the window itself.
QAction* MakeKeyAction(QWidget& window, std::initializer_list<const char*> keys) {
  QAction* action = MakeAction(window, "", nullptr, keys);
  window.addAction(action);
  return action;
}

}  // namespace

MainActions CreateMainActions(QWidget& window) {
  MainActions a{};
  // The menu text carries the key's name itself, as the menu shows it.
  a.restart_server = MakeAction(window, "&Restart Server\tCtrl+N", "Restart server.", {"Ctrl+N"});
  a.exit = MakeAction(window, "E&xit", "Quit the application; prompts to save documents");
  a.server_port = MakeAction(window, "&Server Port");
  a.about = MakeAction(window, "&About VTServer...",
                       "Display program information, version number and copyright");
  a.open = MakeKeyAction(window, {"Ctrl+O"});
  a.save = MakeKeyAction(window, {"Ctrl+S"});
  a.inert = {
      MakeKeyAction(window, {"Ctrl+Z", "Alt+Backspace"}),  // undo
      MakeKeyAction(window, {"Ctrl+X", "Shift+Del"}),      // cut
      MakeKeyAction(window, {"Ctrl+C", "Ctrl+Ins"}),       // copy
      MakeKeyAction(window, {"Ctrl+V", "Shift+Ins"}),      // paste
      MakeKeyAction(window, {"F6"}),                       // next pane
      MakeKeyAction(window, {"Shift+F6"}),                 // previous pane
  };
  a.tray_open = MakeAction(window, "&Open");
  a.tray_exit = MakeAction(window, "E&xit");
  return a;
}

QList<QMenu*> CreateMenuBar(QMenuBar& bar, const MainActions& actions) {
  QMenu* file = bar.addMenu("&File");
  file->addAction(actions.restart_server);
  file->addSeparator();
  file->addAction(actions.exit);
  QMenu* settings = bar.addMenu("&Settings");
  settings->addAction(actions.server_port);
  QMenu* help = bar.addMenu("&Help");
  help->addAction(actions.about);
  return {file, settings, help};
}

QMenu* CreateTrayMenu(QWidget& parent, const MainActions& actions) {
  auto* menu = new QMenu(&parent);
  menu->addAction(actions.tray_open);
  menu->addAction(actions.tray_exit);
  return menu;
}

}  // namespace vt
