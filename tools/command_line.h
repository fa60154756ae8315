// The command-line conventions every program here keeps: --help and
// --version print to stdout and exit 0 ("NAME VERSION" for the latter); a
// usage error is one line on stderr that names the option or word at fault,
// then a pointer to --help, and exit status 2.
//
// A word that is not an option is named by its position only: a daemon's
// stderr usually ends up in the journal, and a stray word is most likely an
// access code or identifier typed without its option.
#pragma once

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::cli {

inline constexpr int kExitUsage = 2;

inline int UsageError(std::string_view program, std::string_view message) {
  std::cerr << program << ": " << message << "\n" << program << " --help tells more.\n";
  return kExitUsage;
}

// The error for words left over after parsing (an App with allow_extras), or
// nothing when there are none.
inline std::optional<std::string> StrayWordsError(const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() > 1 && word[0] == '-') {
      // The option's name only: a value after "=" may be the secret.
      return "unknown option " + word.substr(0, word.find('='));
    }
  }
  if (words.empty()) return std::nullopt;
  return "unexpected argument" + std::string(words.size() > 1 ? "s" : "") +
         " (not shown, as one may be an access code or identifier); this program takes options "
         "only";
}

// Parses the command line. Nothing when the program goes on; otherwise the
// exit status, after help, the version or a usage error has been printed.
inline std::optional<int> Parse(CLI::App& app, int argc, char** argv, std::string_view program) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& error) {
    // A word the parser did not know is the likelier fault than the option
    // it then missed ("--bogus" rather than "--id is required").
    if (app.get_allow_extras()) {
      if (std::optional<std::string> stray = StrayWordsError(app.remaining())) {
        return UsageError(program, *stray);
      }
    }
    return UsageError(program, error.what());
  }
  if (app.get_allow_extras()) {
    if (std::optional<std::string> error = StrayWordsError(app.remaining())) {
      return UsageError(program, *error);
    }
  }
  return std::nullopt;
}

}  // namespace vt::cli
