#include "app/command_line.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace vt {
namespace {

using Action = CommandLine::Action;

TEST(CommandLineTest, OptionsFileAndUsageErrors) {
  struct Case {
    QStringList arguments;  // after the program's name
    Action action;
    std::optional<QString> file;
    const char* error_names;  // the word an error must name
  };
  const Case kCases[] = {
      {{}, Action::kRun, std::nullopt, nullptr},
      {{"a.vts"}, Action::kRun, "a.vts", nullptr},
      {{"-"}, Action::kRun, "-", nullptr},
      {{"--", "-x.vts"}, Action::kRun, "-x.vts", nullptr},
      {{"--help"}, Action::kHelp, std::nullopt, nullptr},
      {{"-h"}, Action::kHelp, std::nullopt, nullptr},
      {{"--version"}, Action::kVersion, std::nullopt, nullptr},
      // Before Qt has taken its own options out they look unknown: help still wins.
      {{"-platform", "offscreen", "--help"}, Action::kHelp, std::nullopt, nullptr},
      {{"--", "--help"}, Action::kRun, "--help", nullptr},
      {{"--bogus"}, Action::kUsageError, std::nullopt, "'--bogus'"},
      {{"a.vts", "-x"}, Action::kUsageError, std::nullopt, "'-x'"},
      {{"a.vts", "b.vts"}, Action::kUsageError, std::nullopt, "'b.vts'"},
  };
  for (const Case& c : kCases) {
    CommandLine line = ParseCommandLine(QStringList{"vtserver"} + c.arguments);
    QString shown = c.arguments.join(' ');
    EXPECT_EQ(line.action, c.action) << shown.toStdString();
    EXPECT_EQ(line.file, c.file) << shown.toStdString();
    if (c.error_names != nullptr) {
      EXPECT_TRUE(line.error.contains(c.error_names)) << line.error.toStdString();
    }
  }
}

TEST(CommandLineTest, VersionNamesTheProgram) {
  EXPECT_TRUE(QRegularExpression("^vtserver \\d+\\.\\d+\\.\\d+$").match(VersionText()).hasMatch())
      << VersionText().toStdString();
  EXPECT_TRUE(HelpText().startsWith("Usage: vtserver [OPTION]... [FILE]\n"));
}

}  // namespace
}  // namespace vt
