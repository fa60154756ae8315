/*
 * Looks up catalogue rows and applies their ranges, so that readers and checks share one rule for
 * a usable number.
 */
#include "platform/settings_catalogue.h"

#include "platform/number_text.h"

namespace vt {

std::string SettingRow::ShownDefault() const {
  // Comes first because a number row may carry a rule as text, which is shown instead of its 0.
  if (!default_text.empty()) return std::string(default_text);
  if (kind != SettingKind::kNumber) return "empty";
  return std::to_string(default_number);
}

const SettingRow* FindSetting(std::string_view name) {
  for (const SettingRow* row : kSettingsCatalogue) {
    if (SettingsStore::SameName(row->name, name)) return row;
  }
  return nullptr;
}

std::string NumberProblem(const SettingRow& row, std::string_view value) {
  const std::optional<uint32_t> number = ParseUint32(value);
  if (!number) return "is not a 32-bit number (decimal, or hexadecimal after 0x)";
  if (*number < row.min || *number > row.max) {
    return "is not a number from " + std::to_string(row.min) + " to " + std::to_string(row.max);
  }
  return {};
}

std::optional<uint32_t> ReadUsableNumber(const SettingsStore& store, const SettingRow& row) {
  const std::optional<uint32_t> number = store.Read(row.name);
  // Both bounds are inclusive. An out-of-range value is discarded, not clamped: GuardDelay 70000,
  // above its maximum of 60000, makes ReadNumberSetting return the default 1000.
  if (!number || *number < row.min || *number > row.max) return std::nullopt;
  return number;
}

uint32_t ReadNumberSetting(const SettingsStore& store, const SettingRow& row) {
  return ReadUsableNumber(store, row).value_or(row.default_number);
}

}  // namespace vt
