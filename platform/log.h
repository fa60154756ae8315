// Log lines on stderr for the service manager's journal: each line starts
// with its syslog priority in the "<N>" form that journald reads from a
// service's stderr, so `journalctl -p warning` finds the failures. The
// program's name goes in front of the text only when stderr is not the
// journal (a terminal, a file): the journal already records who wrote it.
#pragma once

#include <string>
#include <string_view>

namespace vt {

enum class LogPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

// "<4>text" for the journal, "<4>vtserverd: text" elsewhere. A text with
// line breaks is cut at the first one, so one call is always one line.
std::string FormatLogLine(LogPriority priority, std::string_view program, bool to_journal,
                          std::string_view text);

// Whether stderr is the journal's stream: JOURNAL_STREAM names the device and
// inode of the stream the service manager connected, and stderr is it.
bool StderrIsJournal();

// The name put in front of lines that do not go to the journal; set once at start.
void SetLogProgramName(std::string_view program);

// Writes one line to stderr with a single write.
void Log(LogPriority priority, std::string_view text);

}  // namespace vt
