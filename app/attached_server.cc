#include "app/attached_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTimer>
#include <unordered_set>

#include "platform/control_socket_path.h"

namespace vt {
namespace {

// A control line is at most 4096 bytes each way; a sessions answer is one
// line too, so the bound here only stops a peer that never ends its line.
constexpr qsizetype kMaxAnswerLine = 64 * 1024 * 1024;

// The server's refusal of a user without rights ("not allowed: ...").
bool IsRefusal(const QJsonObject& answer) {
  return !answer.value("ok").toBool(false) &&
         answer.value("error").toString().startsWith("not allowed");
}

std::string TextOf(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(key);
  if (value.isString()) return value.toString().toStdString();
  if (value.isDouble()) return QString::number(value.toInteger()).toStdString();
  return {};
}

}  // namespace

std::string ControlRows::Text(int row, int column) const {
  if (row < 0 || row >= Count() || column < 0 || column >= 4) return {};
  return rows_[static_cast<size_t>(row)].texts[static_cast<size_t>(column)];
}

std::string ControlRows::ToolTip(int row) const {
  if (row < 0 || row >= Count()) return {};
  return rows_[static_cast<size_t>(row)].tooltip;
}

QString AttachedServer::StateTitle(State state) {
  switch (state) {
    case State::kConnected:
      return {};
    case State::kNoServer:
      return "No server";
    case State::kReconnecting:
      return "Reconnecting";
    case State::kNotAllowed:
      return "Not allowed";
  }
  return {};
}

AttachedServer::AttachedServer(QString socket_path, QObject* parent)
    : ServerLink(parent),
      socket_path_(std::move(socket_path)),
      socket_(new QLocalSocket(this)),
      poll_timer_(new QTimer(this)),
      reconnect_timer_(new QTimer(this)) {
  reconnect_timer_->setSingleShot(true);
  connect(reconnect_timer_, &QTimer::timeout, this, &AttachedServer::Connect);
  connect(poll_timer_, &QTimer::timeout, this, &AttachedServer::Poll);
  connect(socket_, &QLocalSocket::connected, this, &AttachedServer::OnConnected);
  connect(socket_, &QLocalSocket::readyRead, this, &AttachedServer::OnReadyRead);
  // (Not for the abort of a connection already given up.)
  connect(socket_, &QLocalSocket::disconnected, this, [this] {
    if (connected_) OnLost("the server closed the connection");
  });
  connect(socket_, &QLocalSocket::errorOccurred, this,
          [this](QLocalSocket::LocalSocketError error) {
            // The socket's permissions keep this user out: a refusal too.
            OnLost(socket_->errorString(), error == QLocalSocket::SocketAccessError);
          });
}

AttachedServer::~AttachedServer() {
  started_ = false;
  socket_->disconnect(this);
  socket_->abort();
}

void AttachedServer::Start() {
  started_ = true;
  Connect();
}

void AttachedServer::Stop() {
  started_ = false;
  reconnect_timer_->stop();
  poll_timer_->stop();
  socket_->abort();
  connected_ = false;
  pending_.clear();
  while (rows_.Count() > 0) RemoveRow(rows_.Count() - 1);
}

void AttachedServer::Connect() {
  if (!started_ || socket_->state() != QLocalSocket::UnconnectedState) return;
  received_.clear();
  pending_.clear();
  socket_->connectToServer(socket_path_);
}

void AttachedServer::OnConnected() {
  connected_ = true;
  // A refused user stays refused until the server answers otherwise.
  if (!refused_) SetState({});
  Send(Ask::kRights, {{"command", "rights"}});
  Poll();
  poll_timer_->start(kPollMs);
}

void AttachedServer::OnLost(const QString& why, bool access_refused) {
  const bool was_connected = connected_;
  connected_ = false;
  poll_timer_->stop();
  pending_.clear();
  if (socket_->state() != QLocalSocket::UnconnectedState) socket_->abort();
  if (!started_) return;
  // What the window showed belongs to a server that is gone.
  while (rows_.Count() > 0) RemoveRow(rows_.Count() - 1);
  if (may_change_) {
    may_change_ = false;
    emit rightsChanged(false);
  }
  // Refused by the server's answer (on a connection), or by the socket's
  // permissions; a server gone since is no longer a refusal.
  if (access_refused || (refused_ && was_connected)) {
    if (!refused_) OnRefused(why);
    if (!reconnect_timer_->isActive()) reconnect_timer_->start(kRefusedRetryMs);
    return;
  }
  refused_ = false;
  if (was_connected || state_.isEmpty() || !state_.startsWith("No server")) {
    SetState(QString("No server at %1 (%2); trying again").arg(socket_path_, why));
  }
  SetLinkState(ever_connected_ ? State::kReconnecting : State::kNoServer);
  if (!reconnect_timer_->isActive()) reconnect_timer_->start(kReconnectMs);
}

void AttachedServer::OnRefused(const QString& why) {
  refused_ = true;
  SetState(QString("Not allowed: %1 (%2). Ask the administrator to add you to the group %3, "
                   "then log in again")
               .arg(socket_path_, why, QString(kControlGroup)));
  SetLinkState(State::kNotAllowed);
  // What the window showed goes; asked again seldom (see kRefusedRetryMs).
  if (connected_) OnLost(why);
}

void AttachedServer::Poll() {
  // One round at a time: a server that answers slowly is not asked again
  // before it has answered.
  if (!connected_ || !pending_.empty()) return;
  Send(Ask::kStatus, {{"command", "status"}});
  Send(Ask::kSessions, {{"command", "sessions"}});
}

void AttachedServer::Send(Ask ask, const QJsonObject& request) {
  if (!connected_) return;
  QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact);
  line.append('\n');
  pending_.push_back(ask);
  socket_->write(line);
}

void AttachedServer::OnReadyRead() {
  received_.append(socket_->readAll());
  for (qsizetype end = received_.indexOf('\n'); end >= 0; end = received_.indexOf('\n')) {
    const QByteArray line = received_.left(end);
    received_.remove(0, end + 1);
    if (pending_.empty()) continue;  // nothing asked: not ours to read
    const Ask ask = pending_.front();
    pending_.pop_front();
    OnAnswer(ask, QJsonDocument::fromJson(line).object());
    if (!connected_) return;
  }
  if (received_.size() > kMaxAnswerLine) OnLost("an answer without an end");
}

void AttachedServer::OnAnswer(Ask ask, const QJsonObject& answer) {
  const bool ok = answer.value("ok").toBool(false);
  switch (ask) {
    case Ask::kRights: {
      if (IsRefusal(answer)) return OnRefused(answer.value("error").toString());
      // A server that does not know the question grants nothing.
      const bool may = ok && answer.value("may_change").toBool(false);
      if (may != may_change_) {
        may_change_ = may;
        emit rightsChanged(may);
      }
      return;
    }
    case Ask::kStatus:
      if (IsRefusal(answer)) return OnRefused(answer.value("error").toString());
      if (ok) {
        refused_ = false;
        ever_connected_ = true;
        if (state_.startsWith("Not allowed")) SetState({});
        SetLinkState(State::kConnected);
        ApplyStatus(answer);
      }
      return;
    case Ask::kSessions: {
      if (!ok) return;
      std::vector<ControlRows::Row> sessions;
      for (const QJsonValue& value : answer.value("sessions").toArray()) {
        const QJsonObject session = value.toObject();
        sessions.push_back({static_cast<uint64_t>(session.value("id").toInteger()),
                            {TextOf(session, "address"), TextOf(session, "name"),
                             TextOf(session, "command"), TextOf(session, "status")},
                            SessionTransportText(TextOf(session, "transport") == "tls",
                                                 TextOf(session, "client_certificate"))});
      }
      // In the server's row order, as `sessions` lists them.
      ApplySessions(sessions);
      return;
    }
    case Ask::kChange:
      SetState(ok ? QString() : answer.value("error").toString("refused by the server"));
      Poll();
      return;
  }
}

void AttachedServer::ApplyStatus(const QJsonObject& status) {
  const QJsonObject server = status.value("server").toObject();
  port_ = static_cast<uint32_t>(server.value("port").toInteger(port_));
  const QJsonObject bar = status.value("status_bar").toObject();
  const QJsonArray panes = bar.value("panes").toArray();
  if (!bar.isEmpty()) {
    for (int pane = 1; pane <= 4 && pane <= panes.size(); ++pane) {
      SetPane(pane, panes[pane - 1].toString());
    }
  } else {
    // A server that does not say what its window shows: its own figures.
    SetPane(1, server.value("address").toString());
    SetPane(2, QString::number(server.value("port").toInteger()));
    SetPane(3, server.value("host_name").toString());
  }
  title_ = bar.isEmpty() ? server.value("host_name").toString() : bar.value("title").toString();
  if (title_ != shown_title_) {
    shown_title_ = title_;
    emit titleChanged(title_);
  }
}

void AttachedServer::SetLinkState(State state) {
  link_state_ = state;
  const QString title = state == State::kConnected ? title_ : StateTitle(state);
  if (title == shown_title_) return;
  shown_title_ = title;
  emit titleChanged(title);
}

void AttachedServer::ApplySessions(const std::vector<ControlRows::Row>& sessions) {
  // Rows only ever leave the middle and join at their place; the ones that
  // stay keep their order. So: removals first, from the bottom up, then
  // insertions where the new list has a row the window has not, then texts.
  std::unordered_set<uint64_t> now;
  for (const auto& session : sessions) now.insert(session.id);
  for (int row = rows_.Count() - 1; row >= 0; --row) {
    if (!now.contains(rows_.rows()[static_cast<size_t>(row)].id)) RemoveRow(row);
  }
  for (size_t i = 0; i < sessions.size(); ++i) {
    auto& rows = rows_.rows();
    const int row = static_cast<int>(i);
    if (i < rows.size() && rows[i].id == sessions[i].id) {
      for (int column = 0; column < 4; ++column) {
        auto& text = rows[i].texts[static_cast<size_t>(column)];
        if (text == sessions[i].texts[static_cast<size_t>(column)]) continue;
        text = sessions[i].texts[static_cast<size_t>(column)];
        emit rowTextChanged(row, column);
      }
      continue;
    }
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i), sessions[i]);
    emit rowInserted(row);
    emit rowScrollRequested(row);
  }
  // Left over: rows the server no longer lists in this order (none, as rows
  // move; kept safe all the same).
  while (rows_.Count() > static_cast<int>(sessions.size())) RemoveRow(rows_.Count() - 1);
}

void AttachedServer::RemoveRow(int row) {
  emit rowAboutToBeRemoved(row);
  rows_.rows().erase(rows_.rows().begin() + row);
  emit rowRemoved(row);
}

void AttachedServer::Restart() {
  if (may_change_) Send(Ask::kChange, {{"command", "restart"}});
}

void AttachedServer::ChangePort(uint32_t port) {
  if (may_change_) Send(Ask::kChange, {{"command", "set_port"}, {"port", qint64{port}}});
}

void AttachedServer::DisconnectRow(int row) {
  if (!may_change_ || row < 0 || row >= rows_.Count()) return;
  const uint64_t id = rows_.rows()[static_cast<size_t>(row)].id;
  Send(Ask::kChange, {{"command", "disconnect"}, {"id", static_cast<qint64>(id)}});
}

void AttachedServer::SetPane(int pane, const QString& text) {
  if (panes_[static_cast<size_t>(pane)] == text) return;
  panes_[static_cast<size_t>(pane)] = text;
  emit statusTextChanged(pane, text);
}

void AttachedServer::SetState(const QString& text) {
  if (state_ == text) return;
  state_ = text;
  emit statusTextChanged(0, text);
}

}  // namespace vt
