// The session list view: the session list model shown as a report-style list
// (no tree, no sorting, no reordering of columns, any number of rows
// selectable), with column widths that are remembered. The widths are read
// once, when the model is set, and written, all four, each time the user
// finishes dragging a divider.
//
// Ownership: a child of the main window. The settings outlive it.
#pragma once

#include <QTreeView>

#include "ui/window_settings.h"

namespace vt {

class CVTServerView : public QTreeView {
  Q_OBJECT

 public:
  explicit CVTServerView(WindowSettings& settings, QWidget* parent = nullptr);

  // Sets the model and gives its columns their stored widths; an absent or
  // unreadable width takes its default, which is written back at once.
  void setModel(QAbstractItemModel* model) override;

 public slots:
  void SaveColumnWidths();
  void ScrollToRow(int row);

 private:
  void RestoreColumnWidths();

  WindowSettings& settings_;
};

}  // namespace vt
