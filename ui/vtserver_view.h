// The session list view: a report-style list of the sessions (Address,
// Name, Command, Status), and the place where the request server lives. It
// owns the SessionServer, starts and stops it on the document's update hints
// (0 start, -1 stop), mirrors the server's session table into its rows, and
// passes the status-bar texts and the title on to its frame and document.
//
// Ownership: a child of the main frame. The loop, the settings store, the
// clock, the command families and the prompts belong to the application and
// outlive the view.
#pragma once

#include <QTreeWidget>
#include <memory>

#include "app/document.h"
#include "app/user_prompts.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/settings_store.h"
#include "server/frame_handler.h"
#include "server/server_host.h"
#include "server/session_server.h"

namespace vt {

class CFrameWnd;

struct ServerContext {
  EventLoop& loop;
  SettingsStore& settings;
  const Clock& clock;
  FrameHandler* command_set = nullptr;
  FrameHandler* legacy = nullptr;
  const UserPrompts* prompts = nullptr;
};

class CVTServerView : public QTreeWidget, public CView, public ServerHost {
  Q_OBJECT

 public:
  CVTServerView(QWidget* parent, const ServerContext& context);
  ~CVTServerView() override;

  SessionServer& server() { return *server_; }

  // CView
  void OnInitialUpdate() override;
  void OnUpdate(CView* sender, long hint) override;
  bool OnCmdMsg(int id) override;

  // The Server Port command: a confirmed, changed number becomes the port of
  // the next start and is written to "Port"; the running server is untouched.
  void OnServerPort();
  // Writes all four column widths, whichever divider was dragged.
  void SaveColumnWidths();

  // ServerHost
  void SetStatusPaneText(int pane, const std::string& text) override;
  void SetDocumentTitle(const std::string& title) override;
  void OnRowInserted(int row) override;
  void OnRowTextChanged(int row, int column) override;
  void OnRowRemoved(int row) override;
  void ScrollRowIntoView(int row) override;

 private:
  void CreateColumns();
  CFrameWnd* ParentFrame() const;

  ServerContext context_;
  std::unique_ptr<SessionServer> server_;
};

}  // namespace vt
