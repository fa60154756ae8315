/*
 * Turns the stored settings into the values the access guard runs on, and words the problems found
 * in them. ReadAccessSettings reads the numbers first, then reconciles those that depend on each
 * other, then parses the two network lists. Unreadable list entries are not reported there;
 * NetworkListProblems does that from a row and its text.
 */
#include "guard/access_settings.h"

#include <optional>

#include "platform/log_escape.h"

namespace vt {
namespace {

// Set, and not blank: an empty AllowFrom lets everyone in.
std::optional<std::string> ReadList(const SettingsStore& store, const SettingRow& row) {
  std::optional<std::string> text = store.ReadText(row.name);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

AccessSettings ReadAccessSettings(const SettingsStore& store) {
  AccessSettings access;
  LoginGuardSettings& guard = access.guard;
  guard.refusals = ReadNumberSetting(store, setting::kGuardRefusals);
  guard.window_seconds = ReadNumberSetting(store, setting::kGuardWindow);
  guard.penalty_seconds = ReadNumberSetting(store, setting::kGuardPenalty);
  guard.max_penalty_seconds = ReadNumberSetting(store, setting::kGuardMaxPenalty);
  guard.forget_seconds = ReadNumberSetting(store, setting::kGuardForget);
  guard.prefix = ReadNumberSetting(store, setting::kGuardPrefix);
  guard.prefix6 = ReadNumberSetting(store, setting::kGuardPrefix6);
  guard.capacity = ReadNumberSetting(store, setting::kGuardAddresses);
  guard.daily_refusals = ReadNumberSetting(store, setting::kGuardDailyRefusals);
  guard.shared_burst = ReadNumberSetting(store, setting::kGuardSharedBurst);
  guard.shared_refill = ReadNumberSetting(store, setting::kGuardSharedRefill);
  guard.loopback_one_source = ReadNumberSetting(store, setting::kGuardLoopbackOneSource) != 0;
  guard.network_share = ReadNumberSetting(store, setting::kGuardNetworkShare);
  guard.network_prefix = ReadNumberSetting(store, setting::kGuardNetworkPrefix);
  guard.network_prefix6 = ReadNumberSetting(store, setting::kGuardNetworkPrefix6);
  guard.networks = ReadNumberSetting(store, setting::kGuardNetworks);
  // The sense is reversed here: a setting of 0 makes a full table refuse, and another number does
  // not.
  guard.table_full_refuses = ReadNumberSetting(store, setting::kGuardTableFull) == 0;
  access.penalised_delay_ms = ReadNumberSetting(store, setting::kGuardDelay);
  // The ceiling may not lie below the first penalty, so it is raised to match. A penalty of 600
  // with a maximum of 300 gives a maximum of 600 and a message ending in "using 600".
  if (guard.max_penalty_seconds < guard.penalty_seconds) {
    access.problems.push_back(
        {&setting::kGuardMaxPenalty, std::string(setting::kGuardMaxPenalty.name) + " is below " +
                                         std::string(setting::kGuardPenalty.name) + "; using " +
                                         std::to_string(guard.penalty_seconds)});
    guard.max_penalty_seconds = guard.penalty_seconds;
  }
  // Zero is reported but kept, since it is a valid way to switch the guard off.
  if (guard.refusals == 0) {
    access.problems.push_back(
        {&setting::kGuardRefusals, std::string(setting::kGuardRefusals.name) +
                                       "=0 turns the login guard off: access codes may be "
                                       "tried without limit"});
  }
  if (std::optional<std::string> exempt = ReadList(store, setting::kGuardExempt)) {
    guard.exempt = ParseIpNetworkList(*exempt);
  }
  if (std::optional<std::string> allow = ReadList(store, setting::kAllowFrom)) {
    // Set before parsing and whatever the list yields, so an AllowFrom with no readable network
    // shuts connections out instead of opening the server to everyone.
    access.restrict_connections = true;
    access.allow_from = ParseIpNetworkList(*allow);
  }
  return access;
}

std::vector<std::string> NetworkListProblems(const SettingRow& row, std::string_view value) {
  std::vector<std::string> problems;
  const IpNetworkList list = ParseIpNetworkList(value);
  for (const std::string& entry : list.unreadable) {
    problems.push_back(std::string(row.name) + ": '" + EscapeForLog(entry) +
                       "' is not a network; skipped");
  }
  // The row is compared by address, so callers must pass the catalogue's own object; a copy would
  // miss this message. An empty value is left out because it means no restriction. Two unreadable
  // entries and no readable one give three problems: one for each entry, then this.
  if (&row == &setting::kAllowFrom && !value.empty() && list.networks.empty()) {
    problems.push_back(std::string(row.name) + " has no readable network; no one may connect");
  }
  return problems;
}

}  // namespace vt
