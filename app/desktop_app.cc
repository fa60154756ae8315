#include "app/desktop_app.h"

#include <QTimer>
#include <cerrno>
#include <cstring>

#include "app/app_names.h"
#include "app/key_link.h"
#include "operator/http_address.h"
#include "platform/control_socket_path.h"
#include "platform/log.h"
#include "platform/settings_catalogue.h"

namespace vt {

DesktopApp::DesktopApp(std::optional<QString> document, Options options)
    : document_(std::move(document)),
      options_(std::move(options)),
      settings_(options_.settings_path) {
  // Attached, the server that runs holds the lock.
  if (options_.attach != CommandLine::Attach::kAlways) instance_lock_.Acquire();
}

DesktopApp::~DesktopApp() {
  if (link_ != nullptr) link_->Stop();
  window_.reset();
  attached_.reset();
  server_.reset();
}

bool DesktopApp::Start() {
  // Another instance holds the machine's lock: end silently, or attach to
  // it where asked. Any other failure to take it lets start-up go on.
  const bool another_runs = !instance_lock_.held() && instance_lock_.error() == EADDRINUSE;
  const bool attach = options_.attach == CommandLine::Attach::kAlways ||
                      (options_.attach == CommandLine::Attach::kIfRunning && another_runs);
  if (another_runs && !attach) return false;
  link_ = attach ? MakeAttached() : MakeServer();
  if (link_ == nullptr) return false;

  if (const std::string http = settings_.ReadText(setting::kHttpListen.name).value_or("");
      !http.empty()) {
    std::string why;
    if (!server_->OpenHttp(http, &why)) {
      Log(LogPriority::kWarning, "HTTP view at " + http + " not available: " + why);
    }
  }

  profile_ = std::make_unique<QSettings>(kProfileOrganisation, kAppTitle);
  recent_files_.ReadList(*profile_);

  // An attached window opens no document: it has no server of its own to
  // restart with it.
  if (attach) document_.reset();
  // A document that cannot be read ends start-up before anything is made.
  if (document_ && !CanOpenDocument(*document_)) {
    if (options_.prompts.message) options_.prompts.message(nullptr, kFailedToOpen);
    return false;
  }
  window_ = std::make_unique<CMainFrame>(*link_, settings_, options_.prompts, recent_files_);
  if (document_) {
    if (!window_->OpenDocumentFile(*document_)) return false;
  } else {
    link_->Start();
  }

  window_->show();
  window_->repaint();
  // No notification area: the window stays shown. Otherwise a timer rather
  // than a sleep, so clients that connect in that half second are served at
  // once instead of waiting.
  if (window_->AddTrayIcon()) {
    QTimer::singleShot(options_.hide_delay, window_.get(), &QWidget::hide);
  }
  return true;
}

int DesktopApp::Finish() {
  if (window_) window_->RemoveTrayIcon();
  if (profile_) {
    recent_files_.WriteList(*profile_);
    profile_->sync();
  }
  if (link_ != nullptr) link_->Stop();
  return 0;
}

ServerLink* DesktopApp::MakeServer() {
  server_ = DesktopServer::Create(
      settings_, options_.make_device_io ? options_.make_device_io() : MakeDeviceIo());
  if (!server_) {
    if (options_.prompts.message) options_.prompts.message(nullptr, kSocketsFailed);
    return nullptr;
  }
  // The window goes on without it; vtserverctl then says it cannot connect.
  const std::string control_path = ControlSocketPath(settings_);
  if (int error = control_path.empty() ? 0 : server_->OpenControl(control_path); error != 0) {
    Log(LogPriority::kWarning,
        "control socket " + control_path + " not available: " + std::strerror(error));
  }
  return server_.get();
}

ServerLink* DesktopApp::MakeAttached() {
  const std::string path =
      options_.attach_socket.empty() ? ControlSocketPath(settings_) : options_.attach_socket;
  if (path.empty()) {
    if (options_.prompts.message) options_.prompts.message(nullptr, kNoControlSocket);
    return nullptr;
  }
  attached_ = std::make_unique<AttachedServer>(QString::fromStdString(path));
  return attached_.get();
}

void DesktopApp::Exit() {
  if (window_) window_->OnAppExit();
}

}  // namespace vt
