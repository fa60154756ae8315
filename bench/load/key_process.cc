/*
 * Runs the key as a process of its own, so that a load can freeze and continue it with signals.
 * The constructor starts the program with its output going to a file in a temporary folder and
 * returns when that file says it is ready, or with an error set. The destructor ends the process
 * and then removes the folder.
 */
#include "bench/load/key_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "emulator/key_settings.h"

extern char** environ;

namespace vt::load {

KeyProcess::KeyProcess(const std::string& program, int latency_ms) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vt-key-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot make a temporary folder";
    return;
  }
  dir_ = pattern;
  const std::string out = (dir_ / "vtkeyd.out").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The child gets its access code through the environment it inherits, so this must come before
  // the spawn; it is removed right after so that later children do not inherit it.
  setenv("VTKEY_CODE", std::to_string(kDemoAccessCode).c_str(), 1);
  std::vector<std::string> args = {program,
                                   "--dir",
                                   device_dir(),
                                   "--id",
                                   kDemoIdentifier,
                                   "--latency",
                                   std::to_string(latency_ms)};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  unsetenv("VTKEY_CODE");
  if (pid_ <= 0) {
    error_ = "cannot start " + program;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // waitpid returns 0 while the child runs, so a program that exits early ends the wait before the
  // ten seconds are up.
  while (std::chrono::steady_clock::now() < deadline && waitpid(pid_, nullptr, WNOHANG) == 0) {
    std::ifstream file(out);
    std::string line;
    // The file is opened afresh each time, and its first line must be exactly this word. Errors go
    // to the same file, so one printed first prevents a match.
    if (std::getline(file, line) && line == "ready") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = program + " did not say that it is ready";
}

KeyProcess::~KeyProcess() {
  if (pid_ > 0) {
    // A stopped process does not act on SIGTERM until it is continued; without this the waitpid
    // below could block for good.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

void KeyProcess::Stop() { kill(pid_, SIGSTOP); }

void KeyProcess::Resume() { kill(pid_, SIGCONT); }

std::string DefaultKeyProgram() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // The first parent_path drops the program's name, the other two go up two folders:
  // /b/bench/load/x gives /b/tools/vtkeyd.
  return (self.parent_path().parent_path().parent_path() / "tools" / "vtkeyd").string();
}

}  // namespace vt::load
