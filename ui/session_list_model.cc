/*
 * Presents the session rows to Qt views while keeping its own row count, which changes only
 * between the begin and end calls Qt requires. Cell text is not cached: data() reads it from the
 * source on request. A removal takes two calls, OnRowAboutToBeRemoved and then OnRowRemoved,
 * linked by removing_.
 */
#include "ui/session_list_model.h"

#include "platform/visible_text.h"
#include "ui/session_columns.h"

namespace vt {

SessionListModel::SessionListModel(const SessionListRows& rows, QObject* parent)
    : QAbstractTableModel(parent), rows_source_(rows), rows_(rows.Count()) {}

int SessionListModel::rowCount(const QModelIndex& parent) const {
  // A table is flat: only the invisible root has rows, so a valid parent, being a cell, reports
  // none.
  return parent.isValid() ? 0 : rows_;
}

int SessionListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kSessionColumns.size());
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
  // Also turns away indexes of another model or beyond the announced rows, before they reach the
  // source.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  if (role == Qt::DisplayRole) {
    return QString::fromStdString(rows_source_.Text(index.row(), index.column()));
  }
  if (role == Qt::ToolTipRole) {
    // Qt renders a tooltip that looks like markup as markup: a certificate
    // subject is the client's own text, so it is escaped and shown as written,
    // its invisible characters as escapes.
    const std::string tooltip = rows_source_.ToolTip(index.row());
    if (tooltip.empty()) return {};
    // The <qt> wrapper makes Qt read the text as rich text, so that an escaped "&lt;" is displayed
    // as "<" again.
    return "<qt>" + QString::fromStdString(VisibleText(tooltip)).toHtmlEscaped() + "</qt>";
  }
  return {};
}

QVariant SessionListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 ||
      section >= static_cast<int>(kSessionColumns.size())) {
    return {};
  }
  if (role == Qt::DisplayRole) return QString(kSessionColumns[section].heading);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags SessionListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void SessionListModel::OnRowInserted(int row) {
  // row == rows_ is an append. The last test drops an insertion already counted: a model built
  // when the source held 3 rows ignores a late notice for the third.
  if (row < 0 || row > rows_ || rows_ >= rows_source_.Count()) return;
  beginInsertRows(QModelIndex(), row, row);
  ++rows_;
  endInsertRows();
}

void SessionListModel::OnRowAboutToBeRemoved(int row) {
  // One removal at a time, since a second begin before the first end would break Qt's pairing.
  if (row < 0 || row >= rows_ || removing_ >= 0) return;
  removing_ = row;
  beginRemoveRows(QModelIndex(), row, row);
}

void SessionListModel::OnRowRemoved(int row) {
  // A row whose announcement was refused has no begin call to match, so its removal is ignored
  // here.
  if (row != removing_) return;
  removing_ = -1;
  // The count drops before endRemoveRows, because views may ask for rowCount() during that call.
  --rows_;
  endRemoveRows();
}

void SessionListModel::OnRowTextChanged(int row, int column) {
  // Qt expects valid indexes in dataChanged, so a change outside the announced rows is dropped.
  if (row < 0 || row >= rows_ || column < 0 || column >= columnCount()) return;
  QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed, {Qt::DisplayRole});
}

}  // namespace vt
