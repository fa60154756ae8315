// What the main window shows and drives: a server, either run in this
// process (DesktopServer) or running elsewhere on the machine and reached
// through its control socket (AttachedServer). The window, the session list
// and their tests are the same for both.
//
// Every signal comes on Qt's thread, after the change it announces (a row's
// removal is announced before and after). Panes are 1..4 (address, port,
// host name, device status value); pane 0 carries the link's own state where
// it has one to tell (an attached window that lost its server).
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

#include "ui/session_list_rows.h"

namespace vt {

class SessionListModel;

class ServerLink : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual const SessionListRows& rows() const = 0;

  // Start serves (or, attached, connects); Stop ends this program's part
  // (every session closed, or, attached, the connection to the server);
  // Restart closes every session and listens again.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Restart() = 0;

  // The port the server listens on at its next start; a change is kept in
  // the settings.
  virtual uint32_t port() const = 0;
  virtual void ChangePort(uint32_t port) = 0;

  // Whether this user may restart the server, change its port and end its
  // sessions. Always so for the server run in this process.
  virtual bool may_change() const { return true; }
  // Whether a single session can be ended from the list (attached only: the
  // window as it always was has no such command).
  virtual bool can_disconnect_rows() const { return false; }
  virtual void DisconnectRow(int /*row*/) {}

 signals:
  void statusTextChanged(int pane, const QString& text);
  void titleChanged(const QString& title);
  void rightsChanged(bool may_change);
  void rowInserted(int row);
  void rowAboutToBeRemoved(int row);
  void rowRemoved(int row);
  void rowTextChanged(int row, int column);
  void rowScrollRequested(int row);
};

// Connects the row signals of `link` to `model`, which then shows its rows.
void ConnectRows(const ServerLink& link, SessionListModel& model);

}  // namespace vt
