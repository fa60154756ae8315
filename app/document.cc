#include "app/document.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "app/commands.h"
#include "app/doc_template.h"

namespace vt {
namespace {

// The framework's own words for a file it could not open or write.
constexpr const char* kFailedToOpen = "Failed to open document.";
constexpr const char* kFailedToSave = "Failed to save document.";

}  // namespace

CDocument::~CDocument() {
  for (CView* view : views_) view->document_ = nullptr;
}

bool CDocument::OnNewDocument() {
  DeleteContents();
  path_.clear();
  SetModifiedFlag(false);
  return true;
}

bool CDocument::OnOpenDocument(const QString& path) {
  // The document keeps nothing from files, but a file that cannot be read is
  // still refused, as the framework refuses it, before anything is discarded.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (template_ != nullptr && template_->prompts().message) {
      template_->prompts().message(QApplication::activeWindow(), kFailedToOpen);
    }
    return false;
  }
  DeleteContents();
  SetModifiedFlag(false);
  return true;
}

bool CDocument::OnSaveDocument(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    if (template_ != nullptr && template_->prompts().message) {
      template_->prompts().message(QApplication::activeWindow(), kFailedToSave);
    }
    return false;
  }
  SetModifiedFlag(false);
  return true;
}

void CDocument::OnCloseDocument() {
  if (template_ != nullptr) template_->CloseFrame();
  DeleteContents();
}

bool CDocument::OnCmdMsg(int id) {
  if (id == kIdFileSave) {
    OnFileSave();
    return true;
  }
  return false;
}

void CDocument::OnFileSave() {
  // Always asks for the name: saving writes an empty file, so quietly reusing
  // the name of an opened file would empty that file behind the user's back.
  if (template_ == nullptr || !template_->prompts().save_file_name) return;
  QString path = template_->prompts().save_file_name(QApplication::activeWindow(),
                                                     QString::fromStdString(title_));
  if (path.isEmpty()) return;
  if (OnSaveDocument(path)) SetPathName(path);
}

void CDocument::SetTitle(const std::string& title) {
  title_ = title;
  if (template_ != nullptr) template_->OnTitleChanged();
}

void CDocument::SetPathName(const QString& path) {
  path_ = QFileInfo(path).absoluteFilePath();
  SetTitle(QFileInfo(path).fileName().toStdString());
  if (template_ != nullptr) template_->AddToRecentFileList(path_);
}

void CDocument::AddView(CView* view) {
  if (std::find(views_.begin(), views_.end(), view) != views_.end()) return;
  views_.push_back(view);
  view->document_ = this;
}

void CDocument::RemoveView(CView* view) {
  auto it = std::find(views_.begin(), views_.end(), view);
  if (it == views_.end()) return;
  views_.erase(it);
  view->document_ = nullptr;
}

void CDocument::UpdateAllViews(CView* sender, long hint) {
  // A copy: an update may add or remove views.
  std::vector<CView*> views = views_;
  for (CView* view : views) {
    if (view != sender) view->OnUpdate(sender, hint);
  }
}

}  // namespace vt
