/*
 * Runs the session server on Qt's thread and turns what it reports into Qt signals. Create makes
 * the event loop first, because the notifier and the core are both built on it. From then on a
 * readable loop descriptor triggers a round of the loop, and the ServerHost overrides re-emit what
 * the core tells them. Construction does not start the server; Start does.
 */
#include "app/desktop_server.h"

#include <QSocketNotifier>
#include <exception>

#include "platform/settings_catalogue.h"
#include "ui/session_list_model.h"

namespace vt {

std::unique_ptr<DesktopServer> DesktopServer::Create(SettingsStore& settings,
                                                     std::unique_ptr<DeviceIo> key) {
  std::unique_ptr<EventLoop> loop;
  try {
    loop = std::make_unique<EventLoop>();
  } catch (const std::exception&) {
    return nullptr;
  }
  // A negative descriptor would leave the notifier nothing to watch, so it counts as failure just
  // as the exception does.
  if (loop->fd() < 0) return nullptr;
  return std::unique_ptr<DesktopServer>(
      new DesktopServer(settings, std::move(loop), std::move(key)));
}

// Members are initialised in the order the class declares them: the loop comes before the notifier
// and the core, which dereference it, and rows_ comes after the core whose table it takes.
DesktopServer::DesktopServer(SettingsStore& settings, std::unique_ptr<EventLoop> loop,
                             std::unique_ptr<DeviceIo> key)
    : settings_(settings),
      loop_(std::move(loop)),
      // The core's loop runs inside Qt's: one non-blocking round whenever its
      // descriptor is readable, so Qt's thread stays the program's only one.
      loop_notifier_(new QSocketNotifier(loop_->fd(), QSocketNotifier::Read, this)),
      core_(*loop_, static_cast<ServerHost&>(*this), settings_, clock_, std::move(key),
            VT_VERSION) {
  core_.control().service().set_restart([this] { Restart(); });
  core_.WatchKey();
  connect(loop_notifier_, &QSocketNotifier::activated, this, [this] { loop_->RunOnce(0); });
}

DesktopServer::~DesktopServer() {
  // Sessions end while whoever is still connected can hear of it.
  core_.server().StopServer();
  // As a child of this object the notifier would otherwise be deleted by the QObject base, after
  // the loop. Deleting it here also takes it off the parent's list, so it is not freed twice.
  delete loop_notifier_;  // before the loop closes the descriptor it watches
}

void DesktopServer::Start() { core_.server().StartServer(); }

void DesktopServer::Stop() { core_.server().StopServer(); }

void DesktopServer::Restart() {
  Stop();
  Start();
}

void DesktopServer::ChangePort(uint32_t port) {
  // The same number again returns early, so nothing is written to the settings.
  if (port == core_.server().port()) return;
  core_.server().set_port(port);
  settings_.Write(setting::kPort.name, port);
}

void DesktopServer::SetStatusPaneText(int pane, const std::string& text) {
  emit statusTextChanged(pane, QString::fromStdString(text));
}

void DesktopServer::SetDocumentTitle(const std::string& title) {
  emit titleChanged(QString::fromStdString(title));
}

void DesktopServer::OnRowInserted(int row) { emit rowInserted(row); }

void DesktopServer::OnRowTextChanged(int row, int column) { emit rowTextChanged(row, column); }

void DesktopServer::OnRowAboutToBeRemoved(int row) { emit rowAboutToBeRemoved(row); }

void DesktopServer::OnRowRemoved(int row) { emit rowRemoved(row); }

void DesktopServer::ScrollRowIntoView(int row) { emit rowScrollRequested(row); }

// With both objects on one thread, the default connection runs the model's slot inside the emit,
// so the model hears of a removal both before and after it happens.
void ConnectRows(const DesktopServer& server, SessionListModel& model) {
  QObject::connect(&server, &DesktopServer::rowInserted, &model, &SessionListModel::OnRowInserted);
  QObject::connect(&server, &DesktopServer::rowAboutToBeRemoved, &model,
                   &SessionListModel::OnRowAboutToBeRemoved);
  QObject::connect(&server, &DesktopServer::rowRemoved, &model, &SessionListModel::OnRowRemoved);
  QObject::connect(&server, &DesktopServer::rowTextChanged, &model,
                   &SessionListModel::OnRowTextChanged);
}

}  // namespace vt
