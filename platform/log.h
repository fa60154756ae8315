// Log lines on stderr for the service manager's journal: each line starts
// with its syslog priority in the "<N>" form that journald reads from a
// service's stderr, so `journalctl -p warning` finds the failures. The
// program's name goes in front of the text only when stderr is not the
// journal (a terminal, a file): the journal already records who wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vt {

enum class LogPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

// Where the lines go, which decides their form.
enum class LogSink {
  kJournal,   // "<4>text": the journal records the program and reads the priority
  kFile,      // "<4>vtserverd: text": a file or pipe, sorted by priority later
  kTerminal,  // "vtserverd: text": a person reads it
};

// The line for `text`. A text with line breaks is cut at the first one, so
// one call is always one line.
std::string FormatLogLine(LogPriority priority, std::string_view program, LogSink sink,
                          std::string_view text);

// The least urgent priority that is written; lines beyond it are dropped.
// Default: kDebug (everything).
void SetLogLevel(LogPriority level);
// "error", "warning", "notice", "info", "debug"; nothing for another word.
std::optional<LogPriority> ParseLogLevel(std::string_view word);

// Whether stderr is the journal's stream: JOURNAL_STREAM names the device and
// inode of the stream the service manager connected, and stderr is it.
bool StderrIsJournal();

// The name put in front of lines that do not go to the journal; set once at start.
void SetLogProgramName(std::string_view program);

// Writes one line to stderr with a single write.
void Log(LogPriority priority, std::string_view text);

}  // namespace vt
