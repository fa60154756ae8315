#include "app/vtserver_app.h"

#include <QTimer>
#include <cerrno>
#include <exception>

#include "app/app_icons.h"
#include "app/commands.h"
#include "app/key_link.h"
#include "app/main_frame.h"
#include "app/vtserver_doc.h"
#include "ui/vtserver_view.h"

namespace vt {
namespace {

constexpr const char* kSocketsFailed = "Windows sockets initialization failed.";

struct TrayMouseSpec {
  QSystemTrayIcon::ActivationReason reason;
  uint32_t mouse_message;
};

constexpr TrayMouseSpec kTrayMouse[] = {
    {QSystemTrayIcon::Trigger, kMouseLeftDown},
    {QSystemTrayIcon::DoubleClick, kMouseLeftDoubleClick},
    {QSystemTrayIcon::Context, kMouseRightDown},
    {QSystemTrayIcon::MiddleClick, kMouseMiddleDown},
};

}  // namespace

uint32_t TrayMouseMessage(QSystemTrayIcon::ActivationReason reason) {
  for (const TrayMouseSpec& entry : kTrayMouse) {
    if (entry.reason == reason) return entry.mouse_message;
  }
  return 0;
}

std::optional<QString> CommandLineFile(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (!arguments[i].startsWith('-')) return arguments[i];
  }
  return std::nullopt;
}

CVTServerApp::CVTServerApp(QStringList arguments, Options options)
    : arguments_(std::move(arguments)),
      options_(std::move(options)),
      settings_(options_.settings_path) {
  instance_lock_.Acquire();
}

CVTServerApp::~CVTServerApp() {
  // The views hold the server, which holds the loop and the families.
  template_.reset();
}

bool CVTServerApp::InitInstance() {
  // Another instance holds the machine's lock: end silently. Any other
  // failure to take it lets start-up go on.
  if (!instance_lock_.held() && instance_lock_.error() == EADDRINUSE) return false;

  // The sockets' side of the program: the core's loop inside Qt's.
  try {
    loop_ = std::make_unique<EventLoop>();
  } catch (const std::exception&) {
    loop_.reset();
  }
  if (!loop_ || loop_->fd() < 0) {
    if (options_.prompts.message) options_.prompts.message(nullptr, kSocketsFailed);
    return false;
  }
  pump_ = std::make_unique<LoopPump>(*loop_);
  key_ = std::make_unique<KeyServices>(options_.make_device_io ? options_.make_device_io()
                                                               : MakeDeviceIo());

  profile_ = std::make_unique<QSettings>(kProfileOrganisation, kAppTitle);
  recent_files_.ReadList(*profile_);

  template_ = std::make_unique<CSingleDocTemplate>(
      [] { return std::make_unique<CVTServerDoc>(); },
      [this](CDocument& document) { return CreateFrame(document); }, options_.prompts,
      &recent_files_);

  if (template_->OpenDocumentFile(CommandLineFile(arguments_)) == nullptr) return false;

  CMainFrame* frame = main_frame();
  frame->show();
  frame->repaint();
  AddTrayIcon();
  return true;
}

std::unique_ptr<CFrameWnd> CVTServerApp::CreateFrame(CDocument& document) {
  ServerContext context{*loop_,         settings_,        clock_, key_->command_set(),
                        key_->legacy(), &options_.prompts};
  auto frame = std::make_unique<CMainFrame>(
      document, settings_,
      [context](QWidget* parent) -> CView* { return new CVTServerView(parent, context); });
  frame->set_main_window(true);
  frame->set_command_target([this](int id) { return OnCommand(id); });
  return frame;
}

void CVTServerApp::AddTrayIcon() {
  // No notification area: the window stays shown, as the shell's refusal left it.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = std::make_unique<QSystemTrayIcon>(TrayIcon());
  tray_->setToolTip(kTrayToolTip);
  CMainFrame* frame = main_frame();
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, frame,
                   [frame](QSystemTrayIcon::ActivationReason reason) {
                     frame->OnTrayNotification(kTrayIconId, TrayMouseMessage(reason));
                   });
  tray_->show();
  // A timer rather than a sleep: clients that connect in that half second
  // are served at once instead of waiting.
  QTimer::singleShot(options_.hide_delay, frame, [frame] { frame->hide(); });
}

int CVTServerApp::ExitInstance() {
  if (tray_) {
    tray_->hide();
    tray_.reset();
  }
  if (profile_) {
    recent_files_.WriteList(*profile_);
    profile_->sync();
  }
  template_.reset();
  return 0;
}

bool CVTServerApp::OnCommand(int id) {
  struct AppCommand {
    int id;
    void (CVTServerApp::*handler)();
  };
  static constexpr AppCommand kCommands[] = {
      {kIdFileNew, &CVTServerApp::OnFileNew},
      {kIdFileOpen, &CVTServerApp::OnFileOpen},
      {kIdAppAbout, &CVTServerApp::OnAppAbout},
      {kIdAppExit, &CVTServerApp::OnAppExit},
  };
  for (const AppCommand& command : kCommands) {
    if (command.id == id) {
      (this->*command.handler)();
      return true;
    }
  }
  return false;
}

void CVTServerApp::OnFileNew() {
  if (template_) template_->OpenDocumentFile(std::nullopt);
}

void CVTServerApp::OnFileOpen() {
  if (!template_ || !options_.prompts.open_file_name) return;
  QString path = options_.prompts.open_file_name(main_frame());
  if (!path.isEmpty()) OpenDocumentFile(path);
}

bool CVTServerApp::OpenDocumentFile(const QString& path) {
  return template_ && template_->OpenDocumentFile(path) != nullptr;
}

void CVTServerApp::OnAppAbout() {
  if (options_.prompts.about) options_.prompts.about(main_frame());
}

void CVTServerApp::OnAppExit() {
  if (CMainFrame* frame = main_frame(); frame != nullptr && !frame->destroyed()) frame->OnClose();
}

CMainFrame* CVTServerApp::main_frame() const {
  return template_ ? static_cast<CMainFrame*>(template_->frame()) : nullptr;
}

CVTServerDoc* CVTServerApp::document() const {
  return template_ ? static_cast<CVTServerDoc*>(template_->document()) : nullptr;
}

CVTServerView* CVTServerApp::view() const {
  CMainFrame* frame = main_frame();
  return frame ? dynamic_cast<CVTServerView*>(frame->GetActiveView()) : nullptr;
}

}  // namespace vt
