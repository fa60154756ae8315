// The whole desktop program in process: DesktopApp on the offscreen
// platform with its own instance-lock name and settings file, the emulated key
// in process, every question answered by the test, and a KeyClient that runs
// on a thread while the test pumps the program's loop.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/app_names.h"
#include "app/desktop_app.h"
#include "app/main_frame.h"
#include "client/key_client.h"
#include "emulator/embedded_key_io.h"
#include "emulator/emulated_key.h"
#include "tests/app/qt_test_env.h"
#include "ui/session_list_model.h"
#include "ui/vtserver_view.h"

namespace vt::testing {

inline constexpr char kKeyId[] = "APPKEY";
inline constexpr uint16_t kKeyCode = 4321;
inline constexpr uint16_t kKeyStatus = 0x0100;

// A name no other test process uses.
inline std::string UniqueInstanceName() {
  static std::atomic<int> counter{0};
  return "vt-app-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

class DesktopAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QtApp();
    instance_name_ = UniqueInstanceName();
    setenv("VTSERVER_INSTANCE_NAME", instance_name_.c_str(), 1);
    store_.Write("Port", 0);                             // any free port
    QSettings(kProfileOrganisation, kAppTitle).clear();  // the recent-file list of earlier tests
  }

  void TearDown() override {
    if (app_) app_->Finish();
    app_.reset();
  }

  DesktopApp::Options MakeOptions() {
    DesktopApp::Options options;
    options.settings_path = temp_.path();
    options.hide_delay = std::chrono::milliseconds(1);
    options.make_device_io = [] {
      KeySettings settings;
      settings.identifier = kKeyId;
      settings.access_code = kKeyCode;
      settings.status_value = kKeyStatus;
      std::string error;
      return std::make_unique<EmbeddedKeyIo>(EmulatedKey::Create(settings, &error));
    };
    options.prompts.ok_cancel = [this](QWidget*, const QString& text) {
      questions_.push_back(text);
      return answer_ok_;
    };
    options.prompts.message = [this](QWidget*, const QString& text) { messages_.push_back(text); };
    options.prompts.open_file_name = [this](QWidget*) {
      ++open_asked_;
      return open_name_;
    };
    options.prompts.save_file_name = [this](QWidget*, const QString& suggested) {
      ++save_asked_;
      suggested_save_name_ = suggested;
      return save_name_;
    };
    options.prompts.about = [this](QWidget*) { ++about_shown_; };
    options.prompts.server_port = [this](QWidget* parent, uint32_t current) {
      return prompts_port_ ? prompts_port_(parent, current) : std::nullopt;
    };
    return options;
  }

  // Builds the program and runs its start-up; false when start-up ended it.
  bool Start(std::optional<QString> document = std::nullopt) {
    app_ = std::make_unique<DesktopApp>(std::move(document), MakeOptions());
    return app_->Start();
  }

  CMainFrame& frame() { return *app_->main_frame(); }
  const MainActions& actions() { return frame().actions(); }
  SessionListModel& model() { return frame().model(); }
  SessionServer& server() { return app_->server()->session_server(); }
  QString Pane(int pane) { return frame().StatusPaneText(pane); }
  int Rows() { return model().rowCount(); }
  QString Text(int row, int column) { return model().index(row, column).data().toString(); }

  // Runs `call` on a thread while the program serves it here.
  template <typename Call>
  auto OnClientThread(Call call) {
    auto result = std::async(std::launch::async, call);
    bool done = PumpUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(done) << "the client's call did not end";
    return result.get();
  }

  // A client connected to the program and logged in under `name`.
  std::unique_ptr<KeyClient> LoggedInClient(const std::string& name) {
    auto client = std::make_unique<KeyClient>(std::chrono::milliseconds(5000));
    uint16_t port = server().bound_port();
    Reply reply = OnClientThread([&] {
      std::string error;
      if (!client->Connect("127.0.0.1", port, &error)) return Reply{};
      std::string id = kKeyId;
      return client->Login(Family::kCommandSet, name,
                           std::span(reinterpret_cast<const uint8_t*>(id.data()), id.size()),
                           kKeyCode);
    });
    EXPECT_EQ(reply.outcome, Outcome::kAccepted);
    return client;
  }

  TempSettings temp_;
  SettingsStore store_{temp_.path()};
  std::string instance_name_;
  std::unique_ptr<DesktopApp> app_;

  bool answer_ok_ = true;
  std::vector<QString> questions_;
  std::vector<QString> messages_;
  QString open_name_;
  QString save_name_;
  QString suggested_save_name_;
  int open_asked_ = 0;
  int save_asked_ = 0;
  int about_shown_ = 0;
  std::function<std::optional<uint32_t>(QWidget*, uint32_t)> prompts_port_;
};

}  // namespace vt::testing
