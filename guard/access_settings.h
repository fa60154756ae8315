// The settings that say who may connect and how the login guard counts,
// read at each start of the server. Every value has a default that a site of
// honest clients never meets; see LoginGuardSettings for what each one does.
//
//   GuardRefusals    5      refusals in the window that start a penalty (0: off)
//   GuardWindow      60     seconds
//   GuardPenalty     5      seconds, the first penalty; doubles per further refusal
//   GuardMaxPenalty  3600   seconds
//   GuardForget      86400  seconds of quiet after which an address starts afresh
//   GuardPrefix      32     leading address bits that make one block (0..32)
//   GuardAddresses   65536  blocks remembered at most (1..1048576)
//   GuardDelay       1000   ms a connection is not read after an answer given
//                           during a penalty (0..60000)
//   GuardDailyRefusals 100  refusals per address per day; past them each
//                           refusal starts the longest penalty (0: no limit)
//   GuardSharedBurst 600    refusals shared by all addresses without a recent
//                           login (0: no shared budget)
//   GuardSharedRefill 60    refusals the shared budget regains per hour
//   GuardExempt      empty  networks never penalised, e.g. "10.0.0.0/8, 192.168.1.7"
//   AllowFrom        empty  networks that may connect at all; empty: everyone
//
// The two lists are text values. An entry that is not a network is skipped
// and reported; an AllowFrom that is set but has no readable entry lets no
// one in, since opening the server to everyone is not what its author meant.
#pragma once

#include <string>
#include <vector>

#include "guard/ipv4_network.h"
#include "guard/login_guard.h"
#include "platform/settings_store.h"

namespace vt {

inline constexpr char kGuardRefusalsSetting[] = "GuardRefusals";
inline constexpr char kGuardWindowSetting[] = "GuardWindow";
inline constexpr char kGuardPenaltySetting[] = "GuardPenalty";
inline constexpr char kGuardMaxPenaltySetting[] = "GuardMaxPenalty";
inline constexpr char kGuardForgetSetting[] = "GuardForget";
inline constexpr char kGuardPrefixSetting[] = "GuardPrefix";
inline constexpr char kGuardAddressesSetting[] = "GuardAddresses";
inline constexpr char kGuardDelaySetting[] = "GuardDelay";
inline constexpr char kGuardDailyRefusalsSetting[] = "GuardDailyRefusals";
inline constexpr char kGuardSharedBurstSetting[] = "GuardSharedBurst";
inline constexpr char kGuardSharedRefillSetting[] = "GuardSharedRefill";
inline constexpr char kGuardExemptSetting[] = "GuardExempt";
inline constexpr char kAllowFromSetting[] = "AllowFrom";

inline constexpr uint32_t kMaxGuardAddresses = 1u << 20;
inline constexpr uint32_t kMaxGuardDelayMs = 60000;

struct AccessSettings {
  LoginGuardSettings guard;
  // Answers given during a penalty cost the server next to nothing, so a
  // penalised client could flood it with requests faster than the key ever
  // answered; its connection rests this long after each such answer.
  uint32_t penalised_delay_ms = 1000;
  bool restrict_connections = false;  // AllowFrom is set: only its networks may connect
  Ipv4NetworkList allow_from;
  std::vector<std::string> problems;  // one text per value not used as written
};

AccessSettings ReadAccessSettings(const SettingsStore& store);

}  // namespace vt
