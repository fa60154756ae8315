// What the settings file says that nothing will use as written: values that
// cannot be read, names that nothing reads, lines that are not `Name=value`,
// names given twice. Each problem says what is used instead; the readers
// themselves are unchanged (an unreadable value still reads as absent and
// takes its default). vtserverd logs these at start and restart, and
// `vtserverd --check-config` prints them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/control_socket_path.h"
#include "platform/settings_store.h"

namespace vt {

struct KnownSetting {
  enum class Kind { kNumber, kText };
  const char* name;
  Kind kind;
  uint32_t default_number;   // kNumber
  const char* default_text;  // kText
  // kText: why a value cannot be used, empty when it can; null: any text.
  std::string (*text_problem)(const std::string& value) = nullptr;
};

// Every name any of the programs reads from the machine-wide settings file.
// A reader of a new value adds it here, or the check calls it unknown.
std::span<const KnownSetting> KnownSettings();

struct SettingsProblem {
  int line = 0;  // 0: about the file as a whole
  std::string text;
};

// A missing file is a problem too: every value then takes its default.
std::vector<SettingsProblem> CheckSettings(const SettingsStore& store);

// "FILE:LINE: text", or "FILE: text" for the file as a whole.
std::string FormatSettingsProblem(const std::string& path, const SettingsProblem& problem);

}  // namespace vt
