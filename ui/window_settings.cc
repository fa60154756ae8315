/*
 * Reads and writes numbers by row name, through either a shared store or QSettings, with one range
 * check above both.
 */
#include "ui/window_settings.h"

#include <QSettings>

namespace vt {

std::optional<uint32_t> WindowSettings::ReadUsable(const SettingRow& row) const {
  const std::optional<uint32_t> number = Read(row);
  // Both bounds are inclusive: with min 0 and max 10, 10 passes and 11 gives nothing.
  if (!number || *number < row.min || *number > row.max) return std::nullopt;
  return number;
}

std::optional<uint32_t> MachineWindowSettings::Read(const SettingRow& row) const {
  return store_.Read(row.name);
}

void MachineWindowSettings::Write(const SettingRow& row, uint32_t value) {
  store_.Write(row.name, value);
}

std::optional<uint32_t> UserWindowSettings::Read(const SettingRow& row) const {
  QSettings settings(organisation_, application_);
  bool ok = false;
  // A missing key or non-numeric text leaves ok false, so a stored 0 stays distinct from nothing.
  const uint32_t value =
      settings.value(group_ + "/" + QString::fromUtf8(row.name.data(), row.name.size()))
          .toUInt(&ok);
  return ok ? std::optional<uint32_t>(value) : std::nullopt;
}

void UserWindowSettings::Write(const SettingRow& row, uint32_t value) {
  QSettings settings(organisation_, application_);
  // The key must match the one Read builds, or the value is not found again.
  settings.setValue(group_ + "/" + QString::fromUtf8(row.name.data(), row.name.size()), value);
}

}  // namespace vt
