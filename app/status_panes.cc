#include "app/status_panes.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <algorithm>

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
constexpr int kPaneGap = 2;

// Lays the panes out as a classic status bar does: every pane but the
// first keeps its width, the first takes what is left (down to nothing), and
// in a window too narrow for them the panes run off the right edge rather
// than being squeezed.
class PaneStrip : public QWidget {
 public:
  explicit PaneStrip(QWidget* parent) : QWidget(parent) {}

  void AddPane(QLabel* pane, int width) {
    panes_.push_back(pane);
    widths_.push_back(width);
  }

  QSize minimumSizeHint() const override { return QSize(0, PaneHeight()); }
  QSize sizeHint() const override { return QSize(FixedWidth(), PaneHeight()); }

 protected:
  void resizeEvent(QResizeEvent* /*event*/) override {
    int x = 0;
    for (size_t i = 0; i < panes_.size(); ++i) {
      int w = i == 0 ? std::max(0, width() - FixedWidth()) : widths_[i];
      panes_[i]->setGeometry(x, 0, w, height());
      x += w + kPaneGap;
    }
  }

 private:
  int FixedWidth() const {
    int total = 0;
    for (size_t i = 1; i < widths_.size(); ++i) total += kPaneGap + widths_[i];
    return total;
  }
  int PaneHeight() const { return panes_.empty() ? 0 : panes_.front()->sizeHint().height(); }

  std::vector<QLabel*> panes_;
  std::vector<int> widths_;
};

}  // namespace

StatusPanes::StatusPanes(QStatusBar& bar) {
  auto* strip = new PaneStrip(&bar);
  for (int i = 0; i < kPaneCount; ++i) {
    auto* label = new QLabel(strip);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);
    const PaneSpec& entry = kPaneSpecs[i];
    int frame = 2 * label->frameWidth() + 2 * label->margin();
    int width = 0;
    if (entry.width > 0) {
      width = entry.width + frame;
    } else if (entry.width < 0) {
      width = label->fontMetrics().horizontalAdvance(entry.indicator) + frame + 4;
      label->setAlignment(Qt::AlignCenter);
    }
    strip->AddPane(label, width);
    panes_[i] = label;
  }
  bar.addWidget(strip, 1);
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
    QLabel* pane = panes_[kFirstIndicator + i];
    QString shown = on[i] ? QString(kPaneSpecs[kFirstIndicator + i].indicator) : QString();
    if (pane->text() != shown) pane->setText(shown);
  }
}

}  // namespace vt
