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
      {{"--socket", "/run/x"}, Action::kUsageError, std::nullopt, "--attach"},
      {{"--attach", "--instance", "b", "--socket", "/x"},
       Action::kUsageError,
       std::nullopt,
       "--instance"},
      {{"--attach", "--instance"}, Action::kUsageError, std::nullopt, "'--instance'"},
      {{"--attach", "a.vts"}, Action::kUsageError, std::nullopt, "'a.vts'"},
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

TEST(CommandLineTest, AttachFindsTheServerByInstanceOrSocket) {
  using Attach = CommandLine::Attach;
  struct Case {
    QStringList arguments;
    Attach attach;
    std::optional<QString> instance;
    std::optional<QString> socket;
    std::optional<QString> file;
  };
  const Case kCases[] = {
      {{"--attach"}, Attach::kAlways, std::nullopt, std::nullopt, std::nullopt},
      {{"--attach", "--instance", "b"}, Attach::kAlways, "b", std::nullopt, std::nullopt},
      {{"--instance=b", "--attach"}, Attach::kAlways, "b", std::nullopt, std::nullopt},
      {{"--attach", "--socket", "/tmp/c"}, Attach::kAlways, std::nullopt, "/tmp/c", std::nullopt},
      {{"--attach-if-running"}, Attach::kIfRunning, std::nullopt, std::nullopt, std::nullopt},
      {{"--attach-if-running", "a.vts"}, Attach::kIfRunning, std::nullopt, std::nullopt, "a.vts"},
      {{"a.vts"}, Attach::kNever, std::nullopt, std::nullopt, "a.vts"},
  };
  for (const Case& c : kCases) {
    CommandLine line = ParseCommandLine(QStringList{"vtserver"} + c.arguments);
    const std::string shown = c.arguments.join(' ').toStdString();
    EXPECT_EQ(line.action, Action::kRun) << shown << ": " << line.error.toStdString();
    EXPECT_EQ(line.attach, c.attach) << shown;
    EXPECT_EQ(line.instance, c.instance) << shown;
    EXPECT_EQ(line.socket, c.socket) << shown;
    EXPECT_EQ(line.file, c.file) << shown;
  }
}

TEST(CommandLineTest, VersionNamesTheProgram) {
  EXPECT_TRUE(QRegularExpression("^vtserver \\d+\\.\\d+\\.\\d+$").match(VersionText()).hasMatch())
      << VersionText().toStdString();
  EXPECT_TRUE(HelpText().startsWith("Usage: vtserver [OPTION]... [FILE]\n"));
}

}  // namespace
}  // namespace vt
