#include "ui/vtserver_view.h"

#include <QHeaderView>

#include "ui/divider_drag_watch.h"
#include "ui/session_columns.h"

namespace vt {

CVTServerView::CVTServerView(WindowSettings& settings, QWidget* parent)
    : QTreeView(parent), settings_(settings) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  header()->setSectionsMovable(false);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(QHeaderView::Interactive);
  // Qt would raise a narrow stored width to its own minimum and write that
  // back after the next drag; the list takes any width, down to nothing.
  header()->setMinimumSectionSize(0);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  new DividerDragWatch(*header(), [this] { SaveColumnWidths(); });  // a child of the header
}

void CVTServerView::setModel(QAbstractItemModel* model) {
  QTreeView::setModel(model);
  if (model != nullptr) RestoreColumnWidths();
}

void CVTServerView::RestoreColumnWidths() {
  for (int i = 0; i < static_cast<int>(kSessionColumns.size()); ++i) {
    const SessionColumn& column = kSessionColumns[i];
    std::optional<uint32_t> width = settings_.ReadUsable(*column.width);
    if (!width) {
      width = column.width->default_number;
      settings_.Write(*column.width, *width);
    }
    // As a list control takes it: the low 16 bits.
    setColumnWidth(i, static_cast<int>(*width & 0xFFFF));
  }
}

void CVTServerView::SaveColumnWidths() {
  for (int i = 0; i < static_cast<int>(kSessionColumns.size()); ++i) {
    settings_.Write(*kSessionColumns[i].width, static_cast<uint32_t>(columnWidth(i)));
  }
}

void CVTServerView::ScrollToRow(int row) {
  if (model() == nullptr) return;
  QModelIndex index = model()->index(row, 0);
  if (index.isValid()) scrollTo(index, EnsureVisible);
}

}  // namespace vt
