// The session list as a table model: one row per session row, four columns
// (Address, Name, Command, Status), texts read straight from the rows (the
// in-process server's table, or a running server's as its control channel
// reports them: see session_list_rows.h).
//
// The table changes first and tells its host afterwards, except for a
// removal, which is announced before it happens; the model keeps the number
// of rows it has announced so that rowCount() always matches what its views
// were told. The slots are connected to the DesktopServer's row signals.
//
// Lifetime: the rows outlive the model.
#pragma once

#include <QAbstractTableModel>

#include "ui/session_list_rows.h"

namespace vt {

class SessionListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit SessionListModel(const SessionListRows& rows, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 public slots:
  void OnRowInserted(int row);
  void OnRowAboutToBeRemoved(int row);
  void OnRowRemoved(int row);
  void OnRowTextChanged(int row, int column);

 private:
  const SessionListRows& rows_source_;
  int rows_;
  int removing_ = -1;  // the row announced as about to go, until it has gone
};

}  // namespace vt
