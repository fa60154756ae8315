// The framework's recent-file list: the last files opened or saved, newest
// first, kept in the per-user settings (QSettings, group "Recent File List",
// keys "File1".. "FileN"), loaded at start-up and saved at exit.
#pragma once

#include <QString>
#include <QStringList>

class QSettings;

namespace vt {

inline constexpr int kRecentFileCount = 4;

class RecentFileList {
 public:
  explicit RecentFileList(int size = kRecentFileCount) : size_(size) {}

  // Puts `path` first; an older entry of the same path moves up, the oldest
  // entry beyond the size falls off.
  void Add(const QString& path);
  const QStringList& entries() const { return entries_; }

  void ReadList(QSettings& settings);
  void WriteList(QSettings& settings) const;

 private:
  int size_;
  QStringList entries_;
};

}  // namespace vt
