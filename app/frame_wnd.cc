#include "app/frame_wnd.h"

#include <QCoreApplication>

#include "app/document.h"

namespace vt {

CFrameWnd::CFrameWnd(CDocument& document, QString app_title)
    : document_(document), app_title_(std::move(app_title)) {
  OnUpdateFrameTitle();
}

void CFrameWnd::OnCommand(int id) {
  CView* view = GetActiveView();
  if (view != nullptr && view->OnCmdMsg(id)) return;
  if (document_.OnCmdMsg(id)) return;
  if (OnFrameCommand(id)) return;
  if (command_target_) command_target_(id);
}

void CFrameWnd::OnUpdateFrameTitle() {
  // The document's title comes first and the separator is always there, even
  // for an empty title, as with the framework's prefix-title style.
  setWindowTitle(QString::fromStdString(document_.GetTitle()) + " - " + app_title_);
}

void CFrameWnd::DestroyWindow() {
  if (destroyed_) return;
  destroyed_ = true;
  hide();
  if (main_window_) QCoreApplication::exit(0);
}

}  // namespace vt
