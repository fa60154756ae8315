/*
 * Turns the argument list into a CommandLine in one pass, then checks the options against each
 * other. OptionValue serves the two options that take a value and moves the loop's index, so a
 * separate value is not read again as a word of its own. Only the first error is kept, and the
 * checks after the loop run only while there is none. Nothing is printed here.
 */
#include "app/command_line.h"

namespace vt {

namespace {

// "--name VALUE" or "--name=VALUE"; advances `i` past a separate value.
std::optional<QString> OptionValue(const QStringList& arguments, qsizetype& i, const QString& name,
                                   std::optional<QString>* error) {
  const QString& word = arguments[i];
  // "--socket=/run/a" gives "/run/a"; "--socket=" gives an empty value, which still counts as
  // given.
  if (word.startsWith(name + "=")) return word.mid(name.size() + 1);
  if (word != name) return std::nullopt;
  if (i + 1 >= arguments.size()) {
    if (!*error) *error = QString("option '%1' needs a value").arg(name);
    // An empty value rather than nullopt, so the word counts as handled and does not fall through
    // to the caller's later branches.
    return QString();
  }
  // The next word is taken whatever it looks like: in "--instance --help" the name is "--help".
  return arguments[++i];
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
  CommandLine line;
  std::optional<QString> error;
  bool options_ended = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& word = arguments[i];
    if (!options_ended && word == "--") {
      options_ended = true;
    } else if (!options_ended && (word == "-h" || word == "--help")) {
      // Drops what was read so far; an error already noted is left behind too.
      line = {};
      line.action = CommandLine::Action::kHelp;
      return line;
    } else if (!options_ended && word == "--version") {
      line = {};
      line.action = CommandLine::Action::kVersion;
      return line;
    } else if (!options_ended && word == "--attach") {
      line.attach = CommandLine::Attach::kAlways;
    } else if (!options_ended && word == "--attach-if-running") {
      line.attach = CommandLine::Attach::kIfRunning;
    } else if (auto value =
                   options_ended ? std::nullopt : OptionValue(arguments, i, "--instance", &error)) {
      line.instance = *value;
    } else if (auto path =
                   options_ended ? std::nullopt : OptionValue(arguments, i, "--socket", &error)) {
      line.socket = *path;
    } else if (!options_ended && word.startsWith('-') && word != "-") {
      if (!error) error = QString("unknown option '%1'").arg(word);
    } else if (line.file) {
      if (!error) error = QString("unexpected argument '%1': only one FILE is taken").arg(word);
    } else {
      // Reached by a plain word, a lone "-", or any first word after "--".
      line.file = word;
    }
  }
  // Either attach mode will do. With both options given, the message names --socket.
  if (!error && (line.instance || line.socket) && line.attach == CommandLine::Attach::kNever) {
    error = QString("'%1' goes with --attach").arg(line.socket ? "--socket" : "--instance");
  }
  if (!error && line.instance && line.socket) {
    error = QString("'--instance' and '--socket' name the server twice: give one");
  }
  // --attach-if-running may have a FILE, since it can end up serving.
  if (!error && line.file && line.attach == CommandLine::Attach::kAlways) {
    error = QString("unexpected argument '%1': an attached window opens no FILE").arg(*line.file);
  }
  if (error) {
    line.action = CommandLine::Action::kUsageError;
    line.error = *error;
    // Only the file is cleared; the attach options keep what was read.
    line.file.reset();
  }
  return line;
}

QString HelpText() {
  return QStringLiteral(
      "Usage: vtserver [OPTION]... [FILE]\n"
      "  or:  vtserver --attach [--instance NAME | --socket PATH]\n"
      "Shares the hardware key with network clients and shows every session in a\n"
      "window beside a tray icon. FILE, when given, is opened as the document at\n"
      "start: it must be readable and is entered in the recent-file list.\n"
      "\n"
      "      --attach             show a running server (the vtserverd service) through\n"
      "                           its control socket instead of serving here\n"
      "      --attach-if-running  serve here, or attach when a server runs already\n"
      "      --instance NAME      attach to the server of instance NAME\n"
      "      --socket PATH        attach to the server whose control socket is PATH\n"
      "  -h, --help               print this help and exit\n"
      "      --version            print the version and exit\n"
      "\n"
      "Qt's own options (such as -platform, -display and -style) are taken too.\n"
      "\n"
      "Environment:\n"
      "  VTSERVER_SETTINGS    the settings file (default /etc/vtserver/vtserver.conf)\n"
      "  VTSERVER_DEVICE_DIR  the key's endpoints (default /run/vtkey)\n"
      "  VTSERVER_CONTROL     the control socket to attach to, when --attach names none\n");
}

// VT_VERSION has to be a string literal, as it is joined to the text at compile time.
QString VersionText() { return QStringLiteral("vtserver " VT_VERSION); }

}  // namespace vt
