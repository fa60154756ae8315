// The main window's status bar: pane 0 the message pane ("Ready" or the
// prompt of the menu item under the pointer), panes 1-4 the server's texts
// (address, port, host name, device status value), panes 5-7 the lock
// indicators, shown while Caps, Num and Scroll Lock are on. In a window too
// narrow for panes 1-4, the host name (pane 3) gives up its room first, shown
// cut short with the whole name in its tooltip; Text(3) is the whole name.
//
// Ownership: the panes are children of the status bar they are put in.
#pragma once

#include <QString>
#include <array>

class QLabel;
class QStatusBar;

namespace vt {

class PaneStrip;

inline constexpr int kPaneCount = 8;
inline constexpr const char* kReadyText = "Ready";

class StatusPanes {
 public:
  // Fills `bar` with the eight panes, pane 0 stretching over the free room.
  explicit StatusPanes(QStatusBar& bar);

  void SetText(int pane, const QString& text);  // out-of-range panes: nothing
  QString Text(int pane) const;
  // Pane 0 during menu tracking: the item's prompt (empty for none); after it: "Ready".
  void ShowPrompt(const QString& prompt);
  void ShowReady();
  // What ShowReady shows from now on; empty: "Ready".
  void SetReadyText(const QString& text) { ready_text_ = text; }
  // Reads the lock states again and shows or clears CAP, NUM and SCRL.
  void UpdateIndicators();
  QLabel* pane(int index) const { return panes_[index]; }

 private:
  std::array<QLabel*, kPaneCount> panes_{};
  PaneStrip* strip_ = nullptr;  // the panes' parent, a child of the bar
  QString ready_text_;
};

}  // namespace vt
