// vtserver: the desktop program. Options: --help, --version, --attach and
// its companions, one optional document file to open, and Qt's own
// command-line options.
#include <QApplication>
#include <csignal>
#include <cstdio>

#include "app/app_names.h"
#include "app/command_line.h"
#include "app/desktop_app.h"
#include "app/session_end_watch.h"
#include "platform/control_socket_path.h"
#include "platform/instance_lock.h"
#include "platform/open_file_limit.h"

namespace {

void Print(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
}

QStringList RawArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// Help and version are answered before Qt starts, so they need no display.
std::optional<int> AnswerWithoutStarting(const vt::CommandLine& line) {
  switch (line.action) {
    case vt::CommandLine::Action::kHelp:
      Print(stdout, vt::HelpText());
      return 0;
    case vt::CommandLine::Action::kVersion:
      Print(stdout, vt::VersionText() + "\n");
      return 0;
    case vt::CommandLine::Action::kUsageError:
      Print(stderr, "vtserver: " + line.error + "\nTry 'vtserver --help' for more information.\n");
      return 2;
    case vt::CommandLine::Action::kRun:
      break;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  vt::CommandLine early = vt::ParseCommandLine(RawArguments(argc, argv));
  if (early.action != vt::CommandLine::Action::kUsageError) {
    if (auto status = AnswerWithoutStarting(early)) return *status;
  }

  // Answers go out with MSG_NOSIGNAL; this covers any other write to a peer
  // that has gone.
  std::signal(SIGPIPE, SIG_IGN);
  // One descriptor per client; the window shows no log, so the figure is not printed.
  vt::RaiseOpenFileLimit();
  QApplication qt(argc, argv);
  QApplication::setOrganizationName(vt::kProfileOrganisation);
  QApplication::setApplicationName(vt::kAppTitle);
  // The window hides into the tray; only Exit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  // Qt has taken its own options out by now: what is left is ours.
  vt::CommandLine line = vt::ParseCommandLine(QApplication::arguments());
  if (auto status = AnswerWithoutStarting(line)) return *status;

  vt::DesktopApp::Options options;
  options.attach = line.attach;
  if (line.socket) {
    options.attach_socket = line.socket->toStdString();
  } else if (line.instance) {
    const std::string instance = line.instance->toStdString();
    if (std::string why = vt::InstanceLock::CheckInstanceName(instance); !why.empty()) {
      Print(stderr,
            QString("vtserver: --instance: %1\nTry 'vtserver --help' for more information.\n")
                .arg(QString::fromStdString(why)));
      return 2;
    }
    options.attach_socket = vt::SystemControlSocket(instance);
  }
  vt::DesktopApp app(line.file, std::move(options));
  // The session's end runs the exit step, as Exit does. Watched before
  // start-up, which already serves clients; a signal waits in the pipe until
  // Qt's event loop takes it.
  vt::SessionEndWatch session_end([&app] { app.Exit(); });
  if (!app.Start()) return app.Finish();
  QApplication::exec();
  return app.Finish();
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only: allocations that system libraries loaded by Qt make
// once and never free are not the program's leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
#endif
