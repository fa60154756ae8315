/*
 * Forwards a link's row signals to the list model, keeping the model in step with the server's
 * rows.
 */
#include "app/server_link.h"

#include "ui/session_list_model.h"

namespace vt {

void ConnectRows(const ServerLink& link, SessionListModel& model) {
  QObject::connect(&link, &ServerLink::rowInserted, &model, &SessionListModel::OnRowInserted);
  // A Qt model announces a removal before the row goes and completes it afterwards, hence two
  // connections.
  QObject::connect(&link, &ServerLink::rowAboutToBeRemoved, &model,
                   &SessionListModel::OnRowAboutToBeRemoved);
  QObject::connect(&link, &ServerLink::rowRemoved, &model, &SessionListModel::OnRowRemoved);
  QObject::connect(&link, &ServerLink::rowTextChanged, &model, &SessionListModel::OnRowTextChanged);
}

}  // namespace vt
