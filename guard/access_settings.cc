#include "guard/access_settings.h"

#include <optional>

namespace vt {
namespace {

void ReadNumber(const SettingsStore& store, const char* name, uint32_t min, uint32_t max,
                uint32_t* value, std::vector<std::string>* problems) {
  std::optional<std::string> text = store.ReadText(name);
  if (!text) return;
  std::optional<uint32_t> number = store.Read(name);
  if (number && *number >= min && *number <= max) {
    *value = *number;
    return;
  }
  problems->push_back(std::string(name) + ": '" + *text + "' is not a number from " +
                      std::to_string(min) + " to " + std::to_string(max) + "; using " +
                      std::to_string(*value));
}

Ipv4NetworkList ReadList(const SettingsStore& store, const char* name, bool* set,
                         std::vector<std::string>* problems) {
  std::optional<std::string> text = store.ReadText(name);
  *set = text && !text->empty();
  if (!*set) return {};
  Ipv4NetworkList list = ParseIpv4NetworkList(*text);
  for (const std::string& entry : list.unreadable) {
    problems->push_back(std::string(name) + ": '" + entry + "' is not a network; skipped");
  }
  return list;
}

}  // namespace

AccessSettings ReadAccessSettings(const SettingsStore& store) {
  AccessSettings access;
  LoginGuardSettings& guard = access.guard;
  std::vector<std::string>* problems = &access.problems;
  constexpr uint32_t kAny = 0xFFFFFFFFu;
  ReadNumber(store, kGuardRefusalsSetting, 0, kAny, &guard.refusals, problems);
  ReadNumber(store, kGuardWindowSetting, 1, kAny, &guard.window_seconds, problems);
  ReadNumber(store, kGuardPenaltySetting, 1, kAny, &guard.penalty_seconds, problems);
  ReadNumber(store, kGuardMaxPenaltySetting, 1, kAny, &guard.max_penalty_seconds, problems);
  ReadNumber(store, kGuardForgetSetting, 0, kAny, &guard.forget_seconds, problems);
  ReadNumber(store, kGuardPrefixSetting, 0, 32, &guard.prefix, problems);
  ReadNumber(store, kGuardAddressesSetting, 1, kMaxGuardAddresses, &guard.capacity, problems);
  ReadNumber(store, kGuardDailyRefusalsSetting, 0, kAny, &guard.daily_refusals, problems);
  ReadNumber(store, kGuardSharedBurstSetting, 0, kMaxGuardAddresses, &guard.shared_burst, problems);
  ReadNumber(store, kGuardSharedRefillSetting, 0, kMaxGuardAddresses, &guard.shared_refill,
             problems);
  ReadNumber(store, kGuardDelaySetting, 0, kMaxGuardDelayMs, &access.penalised_delay_ms, problems);
  if (guard.max_penalty_seconds < guard.penalty_seconds) {
    problems->push_back(std::string(kGuardMaxPenaltySetting) + " is below " + kGuardPenaltySetting +
                        "; using " + std::to_string(guard.penalty_seconds));
    guard.max_penalty_seconds = guard.penalty_seconds;
  }
  bool exempt_set = false;
  guard.exempt = ReadList(store, kGuardExemptSetting, &exempt_set, problems);
  access.allow_from = ReadList(store, kAllowFromSetting, &access.restrict_connections, problems);
  if (access.restrict_connections && access.allow_from.networks.empty()) {
    problems->push_back(std::string(kAllowFromSetting) +
                        " has no readable network; no one may connect");
  }
  return access;
}

}  // namespace vt
