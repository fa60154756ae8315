// The request server as the desktop program runs it: the core's epoll loop
// pumped from Qt's and the core itself (ServerCore: the server, the key's
// command families, the key watch and its probe, the control channel), wired
// exactly as vtserverd wires it. What the server tells its host
// comes out as Qt signals (status texts, the title, the rows), each emitted
// synchronously, so a row's texts have changed before the command that
// changed them goes on.
//
// Ownership: owns the loop and the core; the settings
// store outlives it. Whatever shows the rows must stop the server (or be
// disconnected) before it goes: Stop() removes every row, one signal each.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "app/server_link.h"
#include "host/server_core.h"
#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/event_loop.h"
#include "platform/settings_store.h"
#include "server/server_host.h"
#include "server/session_server.h"

class QSocketNotifier;

namespace vt {

class DesktopServer : public ServerLink, private ServerHost {
  Q_OBJECT

 public:
  // Null when the event loop cannot be set up (out of descriptors, for one).
  static std::unique_ptr<DesktopServer> Create(SettingsStore& settings,
                                               std::unique_ptr<DeviceIo> key);
  ~DesktopServer() override;

  // Start reads "Port" and listens; Stop closes every session; Restart is
  // both, so the port is read anew.
  void Start() override;
  void Stop() override;
  void Restart() override;
  bool running() const { return core_.server().running(); }

  // The port of the running server, or the last number confirmed since; a
  // change is written to "Port" and takes effect at the next start.
  uint32_t port() const override { return core_.server().port(); }
  void ChangePort(uint32_t port) override;

  // The operator's control socket (vtserverctl); 0 or an errno value.
  // Its restart restarts without asking: the operator has asked already.
  int OpenControl(const std::string& path) { return core_.control().Open(path); }
  // The HTTP view (HttpListen); false with *why set when it cannot listen.
  bool OpenHttp(const std::string& address, std::string* why) {
    return core_.control().OpenHttp(address, settings_, {}, why);
  }

  const SessionTable& table() const { return core_.server().table(); }
  SessionServer& session_server() { return core_.server(); }
  const SessionListRows& rows() const override { return rows_; }

 private:
  DesktopServer(SettingsStore& settings, std::unique_ptr<EventLoop> loop,
                std::unique_ptr<DeviceIo> key);

  // ServerHost
  void SetStatusPaneText(int pane, const std::string& text) override;
  void SetDocumentTitle(const std::string& title) override;
  void OnRowInserted(int row) override;
  void OnRowTextChanged(int row, int column) override;
  void OnRowAboutToBeRemoved(int row) override;
  void OnRowRemoved(int row) override;
  void ScrollRowIntoView(int row) override;
  bool WantsListUpdateEvents() const override { return false; }

  SettingsStore& settings_;
  SystemClock clock_;
  std::unique_ptr<EventLoop> loop_;
  QSocketNotifier* loop_notifier_;
  ServerCore core_;
  TableRows rows_{core_.server().table()};
};

}  // namespace vt
