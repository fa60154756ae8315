// The document: holds no data of its own and carries the server's run state
// through view updates. A new document restarts the server (after the
// question "Restart Server?" on every start but the first), clearing the
// document stops it, closing it at exit stops it for good.
#pragma once

#include "app/document.h"

namespace vt {

// View update hints.
inline constexpr long kHintStopServer = -1;
inline constexpr long kHintStartServer = 0;

class CVTServerDoc : public CDocument {
 public:
  bool OnNewDocument() override;
  void DeleteContents() override;
  void OnCloseDocument() override;

  // Set by the first successful new document, never cleared: from then on a
  // new document is a restart and asks first.
  bool server_started() const { return server_started_; }

 private:
  bool server_started_ = false;
};

}  // namespace vt
