// The document half of our thin document/view layer: what the desktop
// program needs of a framework document (new, open, save, close, a title, a
// modified flag, views updated with a hint) and nothing more.
//
// Ownership: the single-document template owns the document; the document
// knows its views but does not own them (they belong to the frame window).
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace vt {

class CDocument;
class CSingleDocTemplate;

class CView {
 public:
  virtual ~CView() = default;

  CDocument* GetDocument() const { return document_; }

  // The framework's first update of a view, and again after every new or
  // opened document: by default one update with hint 0.
  virtual void OnInitialUpdate() { OnUpdate(nullptr, 0); }
  virtual void OnUpdate(CView* sender, long hint) = 0;
  // Command routing: true when the view handled `id`.
  virtual bool OnCmdMsg(int /*id*/) { return false; }

 private:
  friend class CDocument;
  CDocument* document_ = nullptr;
};

class CDocument {
 public:
  virtual ~CDocument();

  // The framework's steps, each overridable as the framework's are.
  virtual bool OnNewDocument();
  virtual bool OnOpenDocument(const QString& path);
  virtual bool OnSaveDocument(const QString& path);
  virtual void OnCloseDocument();
  virtual void DeleteContents() {}
  virtual bool IsModified() const { return modified_; }
  virtual void SetModifiedFlag(bool modified = true) { modified_ = modified; }
  virtual bool OnCmdMsg(int id);

  const std::string& GetTitle() const { return title_; }
  virtual void SetTitle(const std::string& title);
  const QString& GetPathName() const { return path_; }
  // Takes the file's name as the title and enters the path in the recent-file list.
  void SetPathName(const QString& path);

  void AddView(CView* view);
  void RemoveView(CView* view);
  const std::vector<CView*>& views() const { return views_; }
  // Calls OnUpdate on every view but `sender`.
  void UpdateAllViews(CView* sender, long hint);

  CSingleDocTemplate* GetDocTemplate() const { return template_; }

  // The framework's standard save command: asks for a name, then saves.
  void OnFileSave();

 private:
  friend class CSingleDocTemplate;
  CSingleDocTemplate* template_ = nullptr;
  std::vector<CView*> views_;
  std::string title_;
  QString path_;
  bool modified_ = false;
};

}  // namespace vt
