// Command numbers, kept from the program's resources so that menus, the
// accelerator table, the tray menu and the command routing all speak one set
// of numbers. The framework's standard commands keep the framework's numbers.
#pragma once

namespace vt {

enum CommandId : int {
  kIdTrayOpen = 32771,    // tray menu "&Open"
  kIdTrayExit = 32772,    // tray menu "E&xit"
  kIdServerPort = 32773,  // Settings > "&Server Port"
  kIdFileNew = 57600,     // offered as "Restart Server"
  kIdFileOpen = 57601,
  kIdFileSave = 57603,
  kIdEditCopy = 57634,
  kIdEditCut = 57635,
  kIdEditPaste = 57637,
  kIdEditUndo = 57643,
  kIdAppAbout = 57664,
  kIdAppExit = 57665,
  kIdNextPane = 57680,
  kIdPrevPane = 57681,
};

// The application's title: the caption's tail and every message box's caption.
inline constexpr const char* kAppTitle = "VTServer";

}  // namespace vt
