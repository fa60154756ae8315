// The frame half of our thin document/view layer: a top-level window that
// shows one document's view, carries its caption ("TITLE - APP"), routes
// commands (view, then document, then frame, then application, as the
// framework routes them) and is destroyed by closing its document.
//
// Ownership: owned by the single-document template; its view is a child
// widget and dies with it. The document and the command target outlive it.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>

namespace vt {

class CDocument;
class CView;

class CFrameWnd : public QMainWindow {
  Q_OBJECT

 public:
  // Handles what the view, the document and the frame did not: the
  // application's commands. True when handled.
  using CommandTarget = std::function<bool(int id)>;

  CFrameWnd(CDocument& document, QString app_title);

  CDocument& GetActiveDocument() const { return document_; }
  virtual CView* GetActiveView() const = 0;

  void set_command_target(CommandTarget target) { command_target_ = std::move(target); }
  // The application's main window ends the program when it is destroyed.
  void set_main_window(bool main) { main_window_ = main; }
  bool destroyed() const { return destroyed_; }

  // Routes a command to the first of view, document, frame, application that
  // takes it; a command nobody takes does nothing.
  void OnCommand(int id);
  // Rebuilds the caption from the document's title.
  void OnUpdateFrameTitle();
  // The window is gone for the user; for the main window the message loop ends.
  void DestroyWindow();

  virtual void SetStatusPaneText(int /*pane*/, const QString& /*text*/) {}

 protected:
  // The frame's own commands.
  virtual bool OnFrameCommand(int /*id*/) { return false; }

 private:
  CDocument& document_;
  QString app_title_;
  CommandTarget command_target_;
  bool main_window_ = false;
  bool destroyed_ = false;
};

}  // namespace vt
