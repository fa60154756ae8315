#include "app/desktop_app.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
namespace {

// Whether a server listens on the control socket at `path`, whether or not
// it would let this user in. One left behind by a server that ended (no one
// listens) is no reason to attach.
bool SocketHasServer(const std::string& path) {
  struct stat info {};
  if (path.empty() || lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool answered =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
      (errno != ECONNREFUSED && errno != ENOENT);
  close(fd);
  return answered;
}

}  // namespace

DesktopApp::DesktopApp(std::optional<QString> document, Options options)
    : document_(std::move(document)),
      options_(std::move(options)),
      settings_(options_.settings_path) {
  // Attached, the server that runs holds the lock; one that may attach
  // takes it only once it knows it serves (see Start).
  if (options_.attach == CommandLine::Attach::kNever) instance_lock_.Acquire();
}

DesktopApp::~DesktopApp() {
  if (link_ != nullptr) link_->Stop();
  window_.reset();
  attached_.reset();
  server_.reset();
}

bool DesktopApp::Start() {
  // Another instance holds the machine's lock: end silently, or attach to
  // it where asked. Any other failure to take it lets start-up go on. A
  // control socket where the window would look is reason enough to attach:
  // the lock says nothing of a server of another instance name, and a
  // server that refuses this user is still no reason to start a second one.
  const std::string attach_path = AttachPath();
  bool attach = options_.attach == CommandLine::Attach::kAlways;
  if (options_.attach == CommandLine::Attach::kIfRunning) {
    attach = SocketHasServer(attach_path) ||
             (!instance_lock_.Acquire() && instance_lock_.error() == EADDRINUSE);
  }
  const bool another_runs = !instance_lock_.held() && instance_lock_.error() == EADDRINUSE;
  if (another_runs && !attach) return false;
  link_ = attach ? MakeAttached(attach_path) : MakeServer();
  if (link_ == nullptr) return false;
  if (attach) {
    window_settings_ =
        std::make_unique<UserWindowSettings>(kProfileOrganisation, kAppTitle, kAttachedGroup);
  } else {
    window_settings_ = std::make_unique<MachineWindowSettings>(settings_);
  }

  if (const std::string http = settings_.ReadText(setting::kHttpListen.name).value_or("");
      server_ && !http.empty()) {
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
  window_ =
      std::make_unique<CMainFrame>(*link_, *window_settings_, options_.prompts, recent_files_);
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

std::string DesktopApp::AttachPath() const {
  if (!options_.attach_socket.empty()) return options_.attach_socket;
  if (ControlSocketPath(settings_).empty()) return {};
  // As vtserverctl finds it: of the user's own server's and the machine's,
  // the first that exists.
  const std::vector<std::string> candidates = ControlSocketCandidates(settings_);
  for (const std::string& path : candidates) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return path;
  }
  return candidates.back();
}

ServerLink* DesktopApp::MakeAttached(const std::string& path) {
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
