// One single-document template: the one document, its frame window and the
// view in it, created together on the first new or opened document and
// reused for every later one, as a single-document framework does.
//
// Ownership: the template owns the document and the frame (and through the
// frame the view). It is owned by the application and outlives both.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/document.h"
#include "app/frame_wnd.h"
#include "app/user_prompts.h"

namespace vt {

class RecentFileList;

class CSingleDocTemplate {
 public:
  using DocumentFactory = std::function<std::unique_ptr<CDocument>()>;
  // Builds the frame and its view for a document; null when creation failed.
  using FrameFactory = std::function<std::unique_ptr<CFrameWnd>(CDocument& document)>;

  CSingleDocTemplate(DocumentFactory make_document, FrameFactory make_frame,
                     const UserPrompts& prompts, RecentFileList* recent_files);
  ~CSingleDocTemplate();

  // No path: a new document; a path: that file. Creates the document and
  // frame the first time; then runs the view's initial update and shows the
  // frame if it is hidden. Null when the step failed; a document that was
  // created for it is destroyed again.
  CDocument* OpenDocumentFile(const std::optional<QString>& path);

  CDocument* document() const { return document_.get(); }
  CFrameWnd* frame() const { return frame_.get(); }
  const UserPrompts& prompts() const { return prompts_; }

  // For the document: closing it destroys its frame; a new path and title.
  void CloseFrame();
  void AddToRecentFileList(const QString& path);
  void OnTitleChanged();

 private:
  void InitialUpdateFrame();

  DocumentFactory make_document_;
  FrameFactory make_frame_;
  const UserPrompts& prompts_;
  RecentFileList* recent_files_;
  // Declared before the frame so that the frame and its view go first.
  std::unique_ptr<CDocument> document_;
  std::unique_ptr<CFrameWnd> frame_;
};

}  // namespace vt
