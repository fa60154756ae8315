// The window on a server that runs elsewhere on this machine, usually the
// vtserverd service: its sessions, status panes and title are read through
// its control socket twice a second; Restart Server, a session's disconnect
// and the port go through the same socket when the server grants this user
// the right, and are greyed out when it does not. When the server goes away
// the rows go with it, pane 0 says so, and the link connects again every
// second until the server is back. A server that refuses this user (the
// socket's permissions, or the server's own answer) puts the window in a
// "not allowed" state that says which group to ask for. Whatever the state
// (no server, not allowed, reconnecting), the window's title says it: at the
// window's default size pane 0 has no room.
//
// Ownership: owns its socket and timers; nothing it borrows. Stop() leaves
// the server running: only the window's view of it ends.
#pragma once

#include <QJsonObject>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "app/server_link.h"

class QLocalSocket;
class QTimer;

namespace vt {

// The rows as the control channel's `sessions` lists them, with the id that
// a disconnect names.
class ControlRows final : public SessionListRows {
 public:
  struct Row {
    uint64_t id = 0;
    std::array<std::string, 4> texts;
    std::string tooltip;  // SessionTransportText of its transport and certificate
  };
  int Count() const override { return static_cast<int>(rows_.size()); }
  std::string Text(int row, int column) const override;
  std::string ToolTip(int row) const override;
  std::vector<Row>& rows() { return rows_; }
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
};

class AttachedServer final : public ServerLink {
  Q_OBJECT

 public:
  // How often the server is asked for its state, and how soon a lost
  // connection is tried again.
  static constexpr int kPollMs = 500;
  static constexpr int kReconnectMs = 1000;
  // A refused user is not asked about twice a second: each refusal is a
  // line in the server's log.
  static constexpr int kRefusedRetryMs = 60000;

  // What the title shows while the window has no server to show.
  enum class State { kConnected, kNoServer, kReconnecting, kNotAllowed };
  static QString StateTitle(State state);

  explicit AttachedServer(QString socket_path, QObject* parent = nullptr);
  ~AttachedServer() override;

  const SessionListRows& rows() const override { return rows_; }
  void Start() override;
  void Stop() override;
  void Restart() override;
  uint32_t port() const override { return port_; }
  void ChangePort(uint32_t port) override;
  bool may_change() const override { return may_change_; }
  bool can_disconnect_rows() const override { return true; }
  void DisconnectRow(int row) override;

  bool connected() const { return connected_; }
  State state() const { return link_state_; }
  const QString& socket_path() const { return socket_path_; }

 private:
  enum class Ask { kRights, kStatus, kSessions, kChange };

  void Connect();
  void OnConnected();
  void OnLost(const QString& why, bool access_refused = false);
  // The server (or the socket's permissions) does not let this user in.
  void OnRefused(const QString& why);
  void SetLinkState(State state);
  void OnReadyRead();
  void Poll();
  void Send(Ask ask, const QJsonObject& request);
  void OnAnswer(Ask ask, const QJsonObject& answer);
  void ApplyStatus(const QJsonObject& status);
  void ApplySessions(const std::vector<ControlRows::Row>& sessions);
  void RemoveRow(int row);
  void SetPane(int pane, const QString& text);
  // Pane 0: why the window shows nothing, or what an action met; empty: "Ready".
  void SetState(const QString& text);

  QString socket_path_;
  QLocalSocket* socket_;
  QTimer* poll_timer_;
  QTimer* reconnect_timer_;
  bool started_ = false;
  bool connected_ = false;
  bool may_change_ = false;
  uint32_t port_ = 0;
  QByteArray received_;
  std::deque<Ask> pending_;
  ControlRows rows_;
  std::array<QString, 5> panes_;
  QString title_;        // the server's, as it last said
  QString shown_title_;  // what the window was last told
  QString state_;
  State link_state_ = State::kNoServer;
  bool refused_ = false;
  bool ever_connected_ = false;
};

}  // namespace vt
