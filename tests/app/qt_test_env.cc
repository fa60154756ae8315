#include "tests/app/qt_test_env.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>
#include <cstdlib>

namespace vt::testing {

QApplication& QtApp() {
  static QApplication* app = [] {
    // Whatever display the test runs under, the tests draw nothing on it.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QTemporaryDir profile_dir;
    // Nothing of the machine's or the user's: their folders are the test's,
    // and no control socket is opened unless a test names one.
    const std::string home = profile_dir.path().toStdString();
    for (const char* folder : {"/config", "/runtime"}) mkdir((home + folder).c_str(), 0700);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    setenv("VTSERVER_SETTINGS", (home + "/vtserver.conf").c_str(), 1);
    setenv("VTSERVER_DEVICE_DIR", (home + "/no-key").c_str(), 1);
    setenv("VTSERVER_CONTROL", "", 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, profile_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile_dir.path());
    static int argc = 1;
    static char name[] = "vt_app_tests";
    static char* argv[] = {name, nullptr};
    auto* created = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return created;
  }();
  return *app;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

TempSettings::TempSettings() : path_(dir_.filePath("vtserver.conf").toStdString()) {}

}  // namespace vt::testing

#if defined(__SANITIZE_ADDRESS__)
// Allocations that system libraries loaded by Qt make once and never free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
#endif
