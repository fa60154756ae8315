/*
 * Filters, formats and writes log lines to stderr. Log drops what is less urgent than the current
 * level, then has FormatLogLine shape the text for the sink and writes the result. The program
 * name and level are process-wide and kept without a lock, so they should be set before other
 * threads log.
 */
#include "platform/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vt {
namespace {

std::string& ProgramName() {
  static std::string name = "vtserver";
  return name;
}

// Decided once: the stream does not change under a running program.
LogSink Sink() {
  // The journal is tested first; what is neither journal nor terminal, such as a pipe, is treated
  // as a file.
  static const LogSink sink = StderrIsJournal()     ? LogSink::kJournal
                              : isatty(STDERR_FILENO) ? LogSink::kTerminal
                                                      : LogSink::kFile;
  return sink;
}

LogPriority& Level() {
  static LogPriority level = LogPriority::kDebug;
  return level;
}

}  // namespace

std::string FormatLogLine(LogPriority priority, std::string_view program, LogSink sink,
                          std::string_view text) {
  // Without a line break find gives npos, and substr then keeps the whole text.
  text = text.substr(0, text.find('\n'));
  std::string line;
  if (sink != LogSink::kTerminal) line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  if (sink != LogSink::kJournal) {
    line += program;
    line += ": ";
  }
  line += text;
  line += '\n';
  return line;
}

bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr || stream[0] == '\0') return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  // The variable alone proves nothing: a child process inherits it even when its stderr was
  // redirected, so device and inode must both match.
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  return st.st_dev == device && st.st_ino == inode;
}

void SetLogProgramName(std::string_view program) { ProgramName() = program; }

void SetLogLevel(LogPriority level) { Level() = level; }

std::optional<LogPriority> ParseLogLevel(std::string_view word) {
  static constexpr std::pair<std::string_view, LogPriority> kLevels[] = {
      {"error", LogPriority::kError}, {"warning", LogPriority::kWarning},
      {"notice", LogPriority::kNotice}, {"info", LogPriority::kInfo},
      {"debug", LogPriority::kDebug}};
  for (const auto& [name, level] : kLevels) {
    if (word == name) return level;
  }
  return std::nullopt;
}

void Log(LogPriority priority, std::string_view text) {
  // A larger number is less urgent: at level kWarning (4), kNotice (5) is dropped and kError (3)
  // is written.
  if (static_cast<int>(priority) > static_cast<int>(Level())) return;
  const std::string line = FormatLogLine(priority, ProgramName(), Sink(), text);
  size_t done = 0;
  while (done < line.size()) {
    // write may take only part of the line, so the rest is sent from where it stopped. An
    // interrupted call is repeated; on another failure the rest is given up, as there is nowhere
    // to report it.
    ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace vt
