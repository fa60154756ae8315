/*
 * Runs a server program as a child and learns from its log where it listens. The constructor makes
 * a temporary folder, writes the settings there and spawns the child with its output sent to a log
 * file. It then rereads that file every 20 ms until a port appears, the child exits or 10 seconds
 * pass. A failure leaves port_ at 0 and a text in error_. The destructor ends the child, reaps it
 * and only then deletes the folder.
 */
#include "bench/load/daemon_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

extern char** environ;

namespace vt::load {
namespace {

using std::chrono::steady_clock;

// "started: ... port 0 (bound 41234), ..." or, with a fixed port, "port 4954,".
uint16_t BoundPort(const std::string& line) {
  std::smatch match;
  static const std::regex bound(R"(port \d+ \(bound (\d+)\))");
  // The closing comma matters: a line caught half written as "port 49" gives 0 instead of a wrong
  // port, and the next pass reads it again.
  static const std::regex fixed(R"(port (\d+),)");
  if (std::regex_search(line, match, bound) || std::regex_search(line, match, fixed)) {
    return static_cast<uint16_t>(std::stoul(match[1]));
  }
  return 0;
}

}  // namespace

DaemonProcess::DaemonProcess(const std::string& program, std::vector<std::string> args,
                             const std::string& settings_lines) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vt-load-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot make a temporary folder";
    return;
  }
  dir_ = pattern;
  const std::string settings = (dir_ / "vtserver.conf").string();
  std::ofstream(settings) << "Port=0\n" << settings_lines;

  // Its log goes to a file: nothing has to keep draining it while it runs.
  const std::string log = (dir_ / "vtserverd.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Done after the open above, so both streams share one file offset and don't overwrite each
  // other.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  // These two only steer the server; the generator itself never reads them.
  setenv("VTSERVER_SETTINGS", settings.c_str(), 1);
  static int started = 0;  // servers side by side need names of their own
  setenv("VTSERVER_INSTANCE_NAME",
         ("vt-load-" + std::to_string(getpid()) + "-" + std::to_string(started++)).c_str(), 1);
  std::string path = program;
  args.insert(args.begin(), path);
  args.push_back("--control");
  args.push_back(control_path());
  std::vector<char*> argv;
  // These pointers reach into the strings of args, so nothing may be added to args from here until
  // the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ <= 0) {
    error_ = "cannot start " + program;
    return;
  }

  // Read the log up to the line that names the port.
  std::string text;
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (port_ == 0 && steady_clock::now() < deadline && waitpid(pid_, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream file(log);
    std::string line;
    text.clear();
    // The loop ends with the line that gives the port, so an HTTP line of its own is seen only if
    // it is logged before that one.
    while (port_ == 0 && std::getline(file, line)) {
      text += line + "\n";
      if (line.find("started:") != std::string::npos) port_ = BoundPort(line);
      std::smatch match;
      static const std::regex http(R"(HTTP view at .* \(bound (\d+)\))");
      if (std::regex_search(line, match, http)) {
        http_port_ = static_cast<uint16_t>(std::stoul(match[1]));
      }
    }
  }
  if (port_ == 0) error_ = program + " did not say that it listens: " + text;
}

DaemonProcess::~DaemonProcess() {
  // Without this test a failed spawn would pass -1 to kill, which signals every process this one
  // may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

size_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    // The word after the label is in kB: "VmRSS: 2048 kB" returns 2097152.
    if (word == "VmRSS:") {
      size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

}  // namespace vt::load
