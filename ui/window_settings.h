// Where the window keeps its placement and the session list its column
// widths. The program that serves keeps them with its other settings in the
// machine-wide file, as it always has; a window attached to a server that
// runs elsewhere keeps its own, per user, and never writes that file (it is
// the service's, and a user may not even be allowed to read it).
//
// Ownership: a WindowSettings outlives the window and view that use it.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "platform/settings_catalogue.h"
#include "platform/settings_store.h"

namespace vt {

class WindowSettings {
 public:
  virtual ~WindowSettings() = default;
  // The stored number, or nothing when absent or unreadable.
  virtual std::optional<uint32_t> Read(const SettingRow& row) const = 0;
  virtual void Write(const SettingRow& row, uint32_t value) = 0;
  // As Read, but a number outside the row's range counts as absent.
  std::optional<uint32_t> ReadUsable(const SettingRow& row) const;
};

// The machine-wide settings file.
class MachineWindowSettings final : public WindowSettings {
 public:
  explicit MachineWindowSettings(SettingsStore& store) : store_(store) {}
  std::optional<uint32_t> Read(const SettingRow& row) const override;
  void Write(const SettingRow& row, uint32_t value) override;

 private:
  SettingsStore& store_;
};

// The user's own settings (QSettings of the application, in the user's
// configuration folder), in a group of their own.
class UserWindowSettings final : public WindowSettings {
 public:
  UserWindowSettings(QString organisation, QString application, QString group)
      : organisation_(std::move(organisation)),
        application_(std::move(application)),
        group_(std::move(group)) {}
  std::optional<uint32_t> Read(const SettingRow& row) const override;
  void Write(const SettingRow& row, uint32_t value) override;

 private:
  QString organisation_;
  QString application_;
  QString group_;
};

}  // namespace vt
