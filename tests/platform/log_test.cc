/*
 * Covers the form of a log line for each sink, the reading of level names, and the test that
 * decides whether stderr is the journal. Formatting is checked on returned strings, so nothing is
 * logged here. The journal test changes JOURNAL_STREAM in this process and compares it with the
 * real stderr.
 */
#include "platform/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vt {
namespace {

// The journal reads the priority and records the program; a file keeps
// both; a person at a terminal reads the program and the text.
TEST(LogTest, EachSinkGetsItsForm) {
  EXPECT_EQ(FormatLogLine(LogPriority::kError, "vtserverd", LogSink::kFile, "listening failed"),
            "<3>vtserverd: listening failed\n");
  EXPECT_EQ(FormatLogLine(LogPriority::kWarning, "vtserverd", LogSink::kJournal, "x"), "<4>x\n");
  EXPECT_EQ(FormatLogLine(LogPriority::kWarning, "vtserverd", LogSink::kTerminal, "x"),
            "vtserverd: x\n");
  // The text is cut at its first newline, so the rest cannot become a second line that carries a
  // priority of its own.
  EXPECT_EQ(FormatLogLine(LogPriority::kDebug, "p", LogSink::kJournal, "one\n<3>forged"),
            "<7>one\n");
}

TEST(LogTest, LevelsAreTheSyslogNames) {
  EXPECT_EQ(ParseLogLevel("warning"), LogPriority::kWarning);
  EXPECT_EQ(ParseLogLevel("debug"), LogPriority::kDebug);
  // Short forms are not accepted: only "warning" names that level, and "warn" gives no value
  // rather than a guess.
  EXPECT_EQ(ParseLogLevel("warn"), std::nullopt);
  EXPECT_EQ(ParseLogLevel(""), std::nullopt);
}

TEST(LogTest, StderrIsTheJournalOnlyWhenJournalStreamNamesIt) {
  struct stat st {};
  ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
  // JOURNAL_STREAM holds the device and inode numbers in decimal with a colon between, so this is
  // the value that names the current stderr.
  const std::string same = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  // Same device, next inode: a comparison of the device alone would wrongly match.
  const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  for (const auto& [value, expected] : {std::pair<const char*, bool>{nullptr, false},
                                        {"", false},
                                        {"garbage", false},
                                        {other.c_str(), false},
                                        {same.c_str(), true}}) {
    SCOPED_TRACE(value == nullptr ? "(unset)" : value);
    // A null value stands for an unset variable, which is a different case from one set to empty
    // text.
    if (value == nullptr) {
      unsetenv("JOURNAL_STREAM");
    } else {
      setenv("JOURNAL_STREAM", value, 1);
    }
    EXPECT_EQ(StderrIsJournal(), expected);
  }
  unsetenv("JOURNAL_STREAM");
}

}  // namespace
}  // namespace vt
