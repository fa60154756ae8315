/*
 * Keeps paths newest first, up to a fixed size, and copies them to and from numbered settings
 * keys.
 */
#include "app/recent_file_list.h"

#include <QSettings>

namespace vt {
namespace {

constexpr const char* kGroup = "Recent File List";

QString EntryKey(int i) { return QStringLiteral("File%1").arg(i + 1); }

}  // namespace

void RecentFileList::Add(const QString& path) {
  // Compares exact strings, so two spellings of one file's path stay two entries.
  entries_.removeAll(path);
  entries_.prepend(path);
  while (entries_.size() > size_) entries_.removeLast();
}

void RecentFileList::ReadList(QSettings& settings) {
  entries_.clear();
  settings.beginGroup(kGroup);
  for (int i = 0; i < size_; ++i) {
    QString path = settings.value(EntryKey(i)).toString();
    // Gaps close up: File1 and File3 alone load as entries 0 and 1.
    if (!path.isEmpty()) entries_.append(path);
  }
  settings.endGroup();
}

void RecentFileList::WriteList(QSettings& settings) const {
  settings.beginGroup(kGroup);
  settings.remove("");
  for (int i = 0; i < entries_.size(); ++i) settings.setValue(EntryKey(i), entries_[i]);
  settings.endGroup();
}

}  // namespace vt
