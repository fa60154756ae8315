// Where the programs a test starts live, so that the suite runs beside an
// installed service and leaves nothing behind: the user's configuration and
// runtime folders, the machine-wide settings file, the device folder and the
// control socket are all in one folder of the test process, removed when it
// ends; each program gets an instance name of its own. The check below
// refuses a test that asks a program for a port a service on this machine
// may hold (4954, and 4955 and 4956 that the TLS port and the HTTP view are
// given in the documents).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vt::test {

inline constexpr uint16_t kDefaultPorts[] = {4954, 4955, 4956};

inline bool IsDefaultPort(uint32_t port) {
  for (uint16_t taken : kDefaultPorts) {
    if ((port & 0xFFFFu) == taken) return true;
  }
  return false;
}

// The folder of this test process, made on first use.
inline const TempDir& SandboxDir() {
  static const TempDir dir;
  return dir;
}

// NAME=value entries every program started by a test gets unless the test
// gives its own: nothing of the machine's or the user's is reached, and no
// control socket is opened unless a test names one. The settings file
// listens on any free port: a program started without settings of the
// test's own never takes 4954.
inline std::vector<std::string> SandboxEnvironment() {
  static std::atomic<int> programs{0};
  const TempDir& dir = SandboxDir();
  static const bool made = [&dir] {
    std::ofstream(dir.File("vtserver.conf")) << "Port=0\n";
    return mkdir(dir.File("config").c_str(), 0700) == 0 &&
           mkdir(dir.File("runtime").c_str(), 0700) == 0;
  }();
  (void)made;
  return {"XDG_CONFIG_HOME=" + dir.File("config"),
          "XDG_RUNTIME_DIR=" + dir.File("runtime"),
          "HOME=" + dir.path(),
          "VTSERVER_SETTINGS=" + dir.File("vtserver.conf"),
          "VTSERVER_DEVICE_DIR=" + dir.File("no-key"),
          "VTSERVER_CONTROL=",
          "VTSERVER_INSTANCE_NAME=vt-test-" + std::to_string(getpid()) + "-" +
              std::to_string(programs++)};
}

// The environment of a child: this process's, then the sandbox's, then the
// test's own entries, each later one replacing an earlier one of its name.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& parent,
                                                 const std::vector<std::string>& own) {
  std::map<std::string, std::string> by_name;
  std::vector<std::string> order;
  const auto put = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    if (by_name.find(name) == by_name.end()) order.push_back(name);
    by_name[name] = entry;
  };
  for (const auto& e : parent) put(e);
  for (const auto& e : SandboxEnvironment()) put(e);
  for (const auto& e : own) put(e);
  std::vector<std::string> env;
  for (const auto& name : order) env.push_back(by_name[name]);
  return env;
}

// The same, from this process's environment.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& own) {
  std::vector<std::string> parent;
  for (char** e = environ; *e != nullptr; ++e) parent.emplace_back(*e);
  return ChildEnvironment(parent, own);
}

// Why a settings file asks for a default port ("" when it does not): an
// absent Port is 4954, and so is a path that is no regular file (the server
// then takes every default). Only regular files are opened: a FIFO would
// hang the check.
inline std::string SettingsDefaultPortProblem(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return path + " is no settings file: the server would take 4954";
  }
  std::ifstream in(path);
  std::string line;
  bool port_given = false;
  const std::regex number_setting(R"(^(Port|TlsPort)=(0x[0-9a-fA-F]+|[0-9]+)\s*$)");
  const std::regex http(R"(^HttpListen=.*:([0-9]+)\s*$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, number_setting)) {
      const auto value = static_cast<uint32_t>(std::stoul(m[2], nullptr, 0));
      if (m[1] == "Port") port_given = true;
      if (IsDefaultPort(value)) return path + " asks for port " + std::to_string(value & 0xFFFFu);
    } else if (std::regex_match(line, m, http) &&
               IsDefaultPort(static_cast<uint32_t>(std::stoul(m[1])))) {
      return path + " asks for HTTP port " + std::string(m[1]);
    }
  }
  return port_given ? "" : path + " gives no Port: the server would take 4954";
}

// Why a command line with this environment would take a default port (""
// when it would not): vtserverd's settings and --http, a client's --port.
// The program may come behind a wrapper (sh -c, ulimit); one run in a
// network namespace of its own (unshare -n) may take any port.
inline std::string DefaultPortProblem(const std::vector<std::string>& command,
                                      const std::vector<std::string>& env) {
  const auto base = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  if (!command.empty() && base(command[0]) == "unshare" && command.size() > 1 &&
      command[1][0] == '-' && command[1].find('n') != std::string::npos) {
    return "";
  }
  size_t at = command.size();
  for (size_t i = 0; i < command.size(); ++i) {
    const std::string name = base(command[i]);
    if (name == "vtserverd" || name == "vtclient" || name == "vt_load") at = i;
  }
  if (at == command.size()) return "";
  const std::string name = base(command[at]);
  const auto value_after = [&](const std::string& option) -> const std::string* {
    for (size_t i = at + 1; i + 1 < command.size(); ++i) {
      if (command[i] == option) return &command[i + 1];
    }
    return nullptr;
  };
  const auto number = [](const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  };
  if (name != "vtserverd") {
    const std::string* port = value_after("--port");
    return port != nullptr && IsDefaultPort(number(*port)) ? name + " --port " + *port : "";
  }
  for (size_t i = at + 1; i < command.size(); ++i) {
    if (command[i] == "--version" || command[i] == "--help" || command[i] == "--check-config") {
      return "";
    }
  }
  if (const std::string* http = value_after("--http"); http != nullptr) {
    const size_t colon = http->rfind(':');
    if (colon != std::string::npos && IsDefaultPort(number(http->substr(colon + 1)))) {
      return "vtserverd --http " + *http;
    }
  }
  if (const std::string* settings = value_after("--settings"); settings != nullptr) {
    return SettingsDefaultPortProblem(*settings);
  }
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    if (it->rfind("VTSERVER_SETTINGS=", 0) == 0) {
      return SettingsDefaultPortProblem(it->substr(sizeof "VTSERVER_SETTINGS=" - 1));
    }
  }
  return "";
}

}  // namespace vt::test
