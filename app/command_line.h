// vtserver's own command line: -h/--help, --version, --attach (a window on
// a server that runs already, found by --instance NAME or --socket PATH),
// --attach-if-running (the autostart entry's: serve, or attach when a server
// runs already) and one optional FILE, the document to open at start ("--"
// ends the options, for a file whose name starts with a dash). Qt takes its own options (-platform,
// -display, -style, ...) out of the arguments before these are read.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vt {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  enum class Attach { kNever, kAlways, kIfRunning };
  Action action = Action::kRun;
  Attach attach = Attach::kNever;
  std::optional<QString> instance;  // the running server's instance name
  std::optional<QString> socket;    // the running server's control socket
  std::optional<QString> file;
  QString error;  // kUsageError: what is wrong, naming the word at fault
};

// `arguments` starts with the program's name. --help or --version anywhere
// among the options wins over a usage error, so they can be answered before
// Qt has taken its own options out.
CommandLine ParseCommandLine(const QStringList& arguments);

QString HelpText();
QString VersionText();  // "vtserver 2.0.0"

}  // namespace vt
