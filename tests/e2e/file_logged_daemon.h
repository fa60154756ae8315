// vtserverd --emulate-key with its log in a file rather than on a pipe: a
// line per connection would fill a pipe nobody reads while the test's
// clients run, and stall the server. For tests that drive many connections
// and read the log afterwards.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/program.h"
#include "tests/support/wait.h"

namespace vt::test {

class FileLoggedDaemon {
 public:
  // `shell_prefix` runs first in the same shell (e.g. "ulimit -n 256 && ").
  FileLoggedDaemon(const std::string& settings, const std::string& log,
                   const std::vector<std::string>& env, const std::string& shell_prefix = "")
      : log_(log),
        program_("/bin/sh",
                 {"-c", shell_prefix + "exec \"$0\" \"$@\" 2>\"$VT_LOG\"",
                  BuildPath("daemon/vtserverd"), "--settings", settings, "--emulate-key"},
                 WithLog(env, log)) {}

  Program& program() { return program_; }

  std::string Log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The port the start line names ("(bound N)"); 0 when it did not come
  // within `timeout`. `text` gets the log as last read.
  uint16_t WaitForBoundPort(milliseconds timeout, std::string* text) const {
    std::smatch bound;
    const bool found = WaitFor(
        [&] {
          *text = Log();
          return std::regex_search(*text, bound, std::regex("\\(bound ([0-9]+)\\)"));
        },
        timeout);
    return found ? static_cast<uint16_t>(std::stoi(bound[1])) : 0;
  }

 private:
  static std::vector<std::string> WithLog(std::vector<std::string> env, const std::string& log) {
    env.push_back("VT_LOG=" + log);
    return env;
  }

  std::string log_;
  Program program_;
};

}  // namespace vt::test
