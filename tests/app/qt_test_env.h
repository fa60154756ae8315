// What every desktop test needs: one QApplication on Qt's offscreen platform,
// per-user settings in a folder of this process, and a temporary folder per
// test for the machine-wide settings file.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <string>

namespace vt::testing {

// Creates the application on first use; it lives until the process ends.
QApplication& QtApp();

// Pumps Qt's events (and with them the core's loop) until `done` holds or
// `timeout` passes. Returns whether `done` held.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A temporary folder with a settings file path inside it.
class TempSettings {
 public:
  TempSettings();
  const std::string& path() const { return path_; }
  QString dir() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  std::string path_;
};

}  // namespace vt::testing
