#include "app/status_panes.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>

#include "app/lock_keys.h"

namespace vt {
namespace {

// Width of the pane's text area in pixels; 0 stretches (pane 0), -1 takes the
// width of the indicator's text, kept while the indicator is off.
struct PaneSpec {
  int width;
  const char* indicator;
};

constexpr PaneSpec kPaneSpecs[kPaneCount] = {
    {0, nullptr},  {150, nullptr}, {40, nullptr}, {150, nullptr},
    {30, nullptr}, {-1, "CAP"},    {-1, "NUM"},   {-1, "SCRL"},
};

constexpr int kFirstIndicator = 5;

}  // namespace

StatusPanes::StatusPanes(QStatusBar& bar) {
  for (int i = 0; i < kPaneCount; ++i) {
    auto* label = new QLabel(&bar);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);
    const PaneSpec& spec = kPaneSpecs[i];
    int frame = 2 * label->frameWidth() + 2 * label->margin();
    if (spec.width > 0) {
      label->setFixedWidth(spec.width + frame);
    } else if (spec.width < 0) {
      label->setFixedWidth(label->fontMetrics().horizontalAdvance(spec.indicator) + frame + 4);
      label->setAlignment(Qt::AlignCenter);
    }
    bar.addWidget(label, spec.width == 0 ? 1 : 0);
    panes_[i] = label;
  }
  ShowReady();
}

void StatusPanes::SetText(int pane, const QString& text) {
  if (pane < 0 || pane >= kPaneCount) return;
  panes_[pane]->setText(text);
  // Shown at once, even while the event in hand holds up painting.
  panes_[pane]->repaint();
}

QString StatusPanes::Text(int pane) const {
  if (pane < 0 || pane >= kPaneCount) return {};
  return panes_[pane]->text();
}

void StatusPanes::ShowPrompt(const QString& prompt) { panes_[0]->setText(prompt); }

void StatusPanes::ShowReady() { panes_[0]->setText(kReadyText); }

void StatusPanes::UpdateIndicators() {
  LockKeys keys = ReadLockKeys().value_or(LockKeys{});
  const bool on[] = {keys.caps, keys.num, keys.scroll};
  for (int i = 0; i < 3; ++i) {
    const char* text = kPaneSpecs[kFirstIndicator + i].indicator;
    QString shown = on[i] ? QString(text) : QString();
    if (panes_[kFirstIndicator + i]->text() != shown) panes_[kFirstIndicator + i]->setText(shown);
  }
}

}  // namespace vt
