/*
 * Opens every document into one reused document and frame. OpenDocumentFile builds the pair if
 * there is none, loads the document, then updates its views and shows the frame; the document
 * calls back here to close the frame, refresh the caption and record recent files.
 */
#include "app/doc_template.h"

#include "app/recent_file_list.h"

namespace vt {

CSingleDocTemplate::CSingleDocTemplate(DocumentFactory make_document, FrameFactory make_frame,
                                       const UserPrompts& prompts, RecentFileList* recent_files)
    : make_document_(std::move(make_document)),
      make_frame_(std::move(make_frame)),
      prompts_(prompts),
      recent_files_(recent_files) {}

CSingleDocTemplate::~CSingleDocTemplate() {
  // The views refer to the document: they go first.
  frame_.reset();
  document_.reset();
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const std::optional<QString>& path) {
  bool created = false;
  if (!document_) {
    document_ = make_document_();
    if (!document_) return nullptr;
    // Set before loading, since the document reaches the prompts through it when a file cannot be
    // opened.
    document_->template_ = this;
    frame_ = make_frame_(*document_);
    if (!frame_) {
      document_.reset();
      return nullptr;
    }
    created = true;
  }
  bool ok = path ? document_->OnOpenDocument(*path) : document_->OnNewDocument();
  if (!ok) {
    // Only a pair made by this call is undone; a failed later open keeps the existing document and
    // window.
    if (created) {
      frame_.reset();
      document_.reset();
    }
    return nullptr;
  }
  if (path) document_->SetPathName(*path);
  InitialUpdateFrame();
  return document_.get();
}

void CSingleDocTemplate::InitialUpdateFrame() {
  for (CView* view : document_->views()) view->OnInitialUpdate();
  if (!frame_->isVisible()) frame_->showNormal();
}

void CSingleDocTemplate::CloseFrame() {
  if (frame_) frame_->DestroyWindow();
}

void CSingleDocTemplate::AddToRecentFileList(const QString& path) {
  if (recent_files_ != nullptr) recent_files_->Add(path);
}

void CSingleDocTemplate::OnTitleChanged() {
  // There is no frame yet while the factories run; its constructor builds the first caption
  // itself.
  if (frame_) frame_->OnUpdateFrameTitle();
}

}  // namespace vt
