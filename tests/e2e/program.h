// Process control for the end-to-end tests: the build tree's programs,
// started with their output on a pipe read line by line, signalled, waited
// for and reaped. Every wait here has a deadline. What talks to them over
// loopback (the client, frames, ports, folders) is in tests/support/.
// Every program runs in the test process's sandbox (tests/support/sandbox.h),
// and one that would take a port a service on this machine may hold is not
// started: the test fails instead.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.h"

namespace vt::test {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A program of the build tree: $VT_BUILD_DIR/<relative>.
inline std::string BuildPath(const std::string& relative) {
  const char* dir = std::getenv("VT_BUILD_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + relative;
}

// A child process with its stderr (and stdout) on a pipe read line by line.
// Killed (SIGKILL) and reaped when destroyed if still running.
class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& args,
          const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv_text{path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = ChildEnvironment(extra_env);
    if (std::string problem = DefaultPortProblem(argv_text, env_text); !problem.empty()) {
      ADD_FAILURE() << "not started: " << problem;
      return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_fd_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Never to a pid of 0 or -1 (a start that failed): those mean a process
  // group or every process.
  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

  // The next output line containing `text` (lines before it are kept in
  // output()); nothing when the time runs out or the output ends.
  std::optional<std::string> WaitForLine(const std::string& text, milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    for (;;) {
      size_t newline;
      while ((newline = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        output_ += line + "\n";
        if (line.find(text) != std::string::npos) return line;
      }
      auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{out_fd_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[1024];
      ssize_t n = read(out_fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The exit status (WEXITSTATUS), or nothing if it does not end in time or
  // ends by a signal.
  std::optional<int> WaitExit(milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        DrainOutput(milliseconds(1000));
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return std::nullopt;
  }

  // Everything read so far, with whatever has not yet formed a line.
  std::string output() const { return output_ + pending_; }

 private:
  // Reads what is left on the pipe, up to its end or for at most `timeout`.
  void DrainOutput(milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
      pollfd pfd{out_fd_, POLLIN, 0};
      if (poll(&pfd, 1, 10) <= 0) continue;
      char chunk[1024];
      ssize_t n = read(out_fd_, chunk, sizeof chunk);
      if (n <= 0) return;
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  std::string pending_;
  std::string output_;
};

}  // namespace vt::test
