#include "app/vtserver_doc.h"

#include <QApplication>

#include "app/doc_template.h"

namespace vt {
namespace {

constexpr const char* kRestartQuestion = "Restart Server?";

}  // namespace

bool CVTServerDoc::OnNewDocument() {
  if (server_started_) {
    const UserPrompts* prompts = GetDocTemplate() ? &GetDocTemplate()->prompts() : nullptr;
    if (prompts == nullptr || !prompts->ok_cancel ||
        !prompts->ok_cancel(QApplication::activeWindow(), kRestartQuestion)) {
      return false;
    }
  }
  if (!CDocument::OnNewDocument()) return false;
  server_started_ = true;
  return true;
}

void CVTServerDoc::DeleteContents() { UpdateAllViews(nullptr, kHintStopServer); }

void CVTServerDoc::OnCloseDocument() {
  UpdateAllViews(nullptr, kHintStopServer);
  CDocument::OnCloseDocument();
}

}  // namespace vt
