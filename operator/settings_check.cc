#include "operator/settings_check.h"

#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "guard/access_settings.h"
#include "operator/http_address.h"
#include "operator/server_event_text.h"
#include "platform/number_text.h"
#include "server/session_server.h"

namespace vt {
namespace {

using Kind = KnownSetting::Kind;

constexpr LoginGuardSettings kGuard{};

constexpr KnownSetting kSettings[] = {
    {kPortSetting, Kind::kNumber, kDefaultPort, nullptr},
    {"ColWidth0", Kind::kNumber, 150, nullptr},
    {"ColWidth1", Kind::kNumber, 150, nullptr},
    {"ColWidth2", Kind::kNumber, 150, nullptr},
    {"ColWidth3", Kind::kNumber, 50, nullptr},
    {"WndSizeX", Kind::kNumber, 400, nullptr},
    {"WndSizeY", Kind::kNumber, 300, nullptr},
    {"WndPosX", Kind::kNumber, 0, nullptr},
    {"WndPosY", Kind::kNumber, 0, nullptr},
    // Its default follows the descriptor limit, so it is named, not numbered.
    {kRowlessCapSetting, Kind::kNumber, 0, "a quarter of the descriptor limit"},
    {kControlSocketSetting, Kind::kText, 0, kDefaultControlSocket, ControlSocketPathProblem},
    // The login guard's; their own reader reports values out of range.
    {kGuardRefusalsSetting, Kind::kNumber, kGuard.refusals, nullptr},
    {kGuardWindowSetting, Kind::kNumber, kGuard.window_seconds, nullptr},
    {kGuardPenaltySetting, Kind::kNumber, kGuard.penalty_seconds, nullptr},
    {kGuardMaxPenaltySetting, Kind::kNumber, kGuard.max_penalty_seconds, nullptr},
    {kGuardForgetSetting, Kind::kNumber, kGuard.forget_seconds, nullptr},
    {kGuardPrefixSetting, Kind::kNumber, kGuard.prefix, nullptr},
    {kGuardAddressesSetting, Kind::kNumber, kGuard.capacity, nullptr},
    {kGuardDelaySetting, Kind::kNumber, AccessSettings{}.penalised_delay_ms, nullptr},
    {kGuardExemptSetting, Kind::kText, 0, "(none)"},
    {kAllowFromSetting, Kind::kText, 0, "(everyone)"},
    {kHttpListenSetting, Kind::kText, 0, "(off)", HttpAddressProblem},
};

const KnownSetting* FindKnown(std::string_view name) {
  for (const KnownSetting& setting : kSettings) {
    if (SettingsStore::SameName(setting.name, name)) return &setting;
  }
  return nullptr;
}

std::string DefaultText(const KnownSetting& setting) {
  if (setting.default_text != nullptr) return setting.default_text;
  return std::to_string(setting.default_number);
}

// Empty when the value is usable; otherwise why not.
std::string ValueProblem(const KnownSetting& setting, const std::string& value) {
  if (setting.kind == Kind::kText) {
    return setting.text_problem != nullptr ? setting.text_problem(value) : std::string();
  }
  if (!ParseUint32(value)) return "is not a 32-bit number (decimal, or hexadecimal after 0x)";
  return {};
}

}  // namespace

std::span<const KnownSetting> KnownSettings() { return kSettings; }

std::vector<SettingsProblem> CheckSettings(const SettingsStore& store) {
  std::vector<SettingsProblem> problems;
  std::vector<SettingsStore::Entry> entries;
  if (int error = store.ReadEntries(&entries); error != 0) {
    problems.push_back(
        {0, (error == ENOENT ? std::string("not found")
                             : std::string("cannot be read: ") + std::strerror(error)) +
                "; every value takes its default"});
    return problems;
  }
  // The last line of a name is the one read; earlier ones are overridden.
  std::map<const KnownSetting*, int> last_line;
  for (const SettingsStore::Entry& entry : entries) {
    if (const KnownSetting* known = entry.malformed ? nullptr : FindKnown(entry.name)) {
      last_line[known] = entry.line;
    }
  }
  for (const SettingsStore::Entry& entry : entries) {
    const std::string shown = EscapeForLog(entry.name);
    if (entry.malformed) {
      problems.push_back({entry.line, "\"" + shown + "\" is not a Name=value line; ignored"});
      continue;
    }
    const KnownSetting* known = FindKnown(entry.name);
    if (known == nullptr) {
      problems.push_back({entry.line, shown + " is not a setting anything reads; ignored"});
      continue;
    }
    const int last = last_line[known];
    if (entry.line != last) {
      problems.push_back({entry.line, shown + " is given again on line " + std::to_string(last) +
                                          ", which is used; this line is ignored"});
      continue;
    }
    const std::string what = shown + "=" + EscapeForLog(entry.value);
    if (std::string why = ValueProblem(*known, entry.value); !why.empty()) {
      problems.push_back(
          {entry.line, what + " " + why + "; using " + DefaultText(*known) + " (the default)"});
    } else if (SettingsStore::SameName(known->name, kPortSetting) &&
               *ParseUint32(entry.value) > 0xFFFF) {
      problems.push_back({entry.line, what +
                                          " is above 65535; listening on its low 16 bits, port " +
                                          std::to_string(*ParseUint32(entry.value) & 0xFFFF)});
    }
  }
  return problems;
}

std::string FormatSettingsProblem(const std::string& path, const SettingsProblem& problem) {
  std::string out = EscapeForLog(path);
  if (problem.line > 0) out += ":" + std::to_string(problem.line);
  return out + ": " + problem.text;
}

}  // namespace vt
