#include "app/command_line.h"

namespace vt {

CommandLine ParseCommandLine(const QStringList& arguments) {
  CommandLine line;
  std::optional<QString> error;
  bool options_ended = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& word = arguments[i];
    if (!options_ended && word == "--") {
      options_ended = true;
    } else if (!options_ended && (word == "-h" || word == "--help")) {
      return CommandLine{.action = CommandLine::Action::kHelp, .file = {}, .error = {}};
    } else if (!options_ended && word == "--version") {
      return CommandLine{.action = CommandLine::Action::kVersion, .file = {}, .error = {}};
    } else if (!options_ended && word.startsWith('-') && word != "-") {
      if (!error) error = QString("unknown option '%1'").arg(word);
    } else if (line.file) {
      if (!error) error = QString("unexpected argument '%1': only one FILE is taken").arg(word);
    } else {
      line.file = word;
    }
  }
  if (error) {
    line.action = CommandLine::Action::kUsageError;
    line.error = *error;
    line.file.reset();
  }
  return line;
}

QString HelpText() {
  return QStringLiteral(
      "Usage: vtserver [OPTION]... [FILE]\n"
      "Shares the hardware key with network clients and shows every session in a\n"
      "window beside a tray icon. FILE, when given, is opened as the document at\n"
      "start: it must be readable and is entered in the recent-file list.\n"
      "\n"
      "  -h, --help     print this help and exit\n"
      "      --version  print the version and exit\n"
      "\n"
      "Qt's own options (such as -platform, -display and -style) are taken too.\n"
      "\n"
      "Environment:\n"
      "  VTSERVER_SETTINGS    the settings file (default /etc/vtserver/vtserver.conf)\n"
      "  VTSERVER_DEVICE_DIR  the key's endpoints (default /run/vtkey)\n");
}

QString VersionText() { return QStringLiteral("vtserver " VT_VERSION); }

}  // namespace vt
