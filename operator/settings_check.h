// What the settings file says that nothing will use as written: values that
// cannot be read or are out of range, list entries that cannot be read,
// names that nothing reads, lines that are not `Name=value`, names given
// twice, and what the values say together (a login guard turned off). Each
// problem says what is used instead; the readers themselves are unchanged
// (an unusable value takes its default). Every name and default comes from
// the settings catalogue. vtserverd logs these at start and restart, once
// each, and `vtserverd --check-config` prints them.
#pragma once

#include <string>
#include <vector>

#include "platform/settings_store.h"

namespace vt {

struct SettingsProblem {
  int line = 0;  // 0: about the file as a whole
  std::string text;
  // The file could not be read at all (it exists): the store says so
  // itself whenever it is read, so a log that has its warnings need not
  // repeat this one.
  bool unreadable_file = false;
};

// A missing file is a problem too: every value then takes its default.
std::vector<SettingsProblem> CheckSettings(const SettingsStore& store);

// "FILE:LINE: text", or "FILE: text" for the file as a whole.
std::string FormatSettingsProblem(const std::string& path, const SettingsProblem& problem);

}  // namespace vt
