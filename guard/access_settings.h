// The settings that say who may connect and how the login guard counts,
// read at each start of the server through their rows in the settings
// catalogue (GuardRefusals, GuardWindow, GuardPenalty, GuardMaxPenalty,
// GuardForget, GuardPrefix, GuardPrefix6, GuardAddresses, GuardDailyRefusals,
// GuardSharedBurst, GuardSharedRefill, GuardNetworkShare, GuardNetworkPrefix,
// GuardNetworkPrefix6, GuardNetworks, GuardTableFull, GuardLoopbackOneSource,
// GuardDelay, GuardExempt, AllowFrom); see LoginGuardSettings for what each one does. A value that
// cannot be used takes its default.
//
// The two lists are text values. An entry that is not a network is skipped;
// an AllowFrom that is set but has no readable entry lets no one in, since
// opening the server to everyone is not what its author meant.
//
// The reader says nothing itself: the settings check reports every value
// that is not used as written, once, with its line. What only the values
// together show (a maximum below the first penalty, a guard turned off) the
// reader gives in `problems`, and the check reports that too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "guard/ip_network.h"
#include "guard/login_guard.h"
#include "platform/settings_catalogue.h"
#include "platform/settings_store.h"

namespace vt {

struct AccessSettings {
  LoginGuardSettings guard;
  // Answers given during a penalty cost the server next to nothing, so a
  // penalised client could flood it with requests faster than the key ever
  // answered; its connection rests this long after each such answer.
  uint32_t penalised_delay_ms = setting::kGuardDelay.default_number;
  bool restrict_connections = false;  // AllowFrom is set: only its networks may connect
  IpNetworkList allow_from;

  struct Problem {
    const SettingRow* setting;  // the value the text is about
    std::string text;
  };
  std::vector<Problem> problems;
};

AccessSettings ReadAccessSettings(const SettingsStore& store);

// What keeps a network list (a kNetworks row) from being used as written,
// one text per problem: each entry that is not a network, and for AllowFrom
// that no one may connect when no entry is.
std::vector<std::string> NetworkListProblems(const SettingRow& row, std::string_view value);

}  // namespace vt
