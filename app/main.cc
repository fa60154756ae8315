// vtserver: the desktop program. No options of its own; an optional document
// file to open, and Qt's own command-line options.
#include <QApplication>
#include <csignal>

#include "app/session_end_watch.h"
#include "app/vtserver_app.h"
#include "platform/open_file_limit.h"

int main(int argc, char** argv) {
  // Answers go out with MSG_NOSIGNAL; this covers any other write to a peer
  // that has gone.
  std::signal(SIGPIPE, SIG_IGN);
  // One descriptor per client; the window shows no log, so the figure is not printed.
  vt::RaiseOpenFileLimit();
  QApplication qt(argc, argv);
  QApplication::setOrganizationName(vt::kProfileOrganisation);
  QApplication::setApplicationName("VTServer");
  // The window hides into the tray; only Exit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  vt::CVTServerApp app(QApplication::arguments(), vt::CVTServerApp::Options{});
  // The session's end closes the document and runs the exit step, as Exit
  // does. Watched before start-up, which already serves clients; a signal
  // waits in the pipe until the message loop takes it.
  vt::SessionEndWatch session_end([&app] { app.OnAppExit(); });
  if (!app.InitInstance()) return app.ExitInstance();
  QApplication::exec();
  return app.ExitInstance();
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only: allocations that system libraries loaded by Qt make
// once and never free are not the program's leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
#endif
