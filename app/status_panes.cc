#include "app/status_panes.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <algorithm>

#include "app/lock_keys.h"

namespace vt {
namespace {

// Width of the pane's text area in pixels; 0 stretches (pane 0), -1 takes the
// width of the indicator's text, kept while the indicator is off. A pane
// whose widest value is known grows past its width when that value would not
// fit in the font in use (the designed widths assume a smaller font than
// this platform's: a five-digit status would be cut in 30 pixels).
struct PaneLayout {
  int width;
  const char* indicator;
  const char* widest = nullptr;
};

constexpr PaneLayout kPaneLayouts[kPaneCount] = {
    {0, nullptr},
    {150, nullptr, "255.255.255.255"},  // the host's IPv4 address
    {40, nullptr, "65535"},             // the port
    {150, nullptr},                     // the host name: any length, the design's width
    {30, nullptr, "65535"},             // the device status value, 16 bits
    {-1, "CAP"},
    {-1, "NUM"},
    {-1, "SCRL"},
};

// The text area a pane needs: its designed width, or more for its widest
// value and the indent a framed label puts before its text.
int TextAreaWidth(const QLabel& label, const PaneLayout& pane) {
  if (pane.widest == nullptr) return pane.width;
  const QFontMetrics metrics = label.fontMetrics();
  const int indent = metrics.horizontalAdvance(QLatin1Char('x'));
  return std::max(pane.width, metrics.horizontalAdvance(QString(pane.widest)) + indent);
}

constexpr int kHostNamePane = 3;
constexpr int kDeviceStatusPane = 4;
constexpr int kFirstIndicator = 5;
constexpr int kPaneGap = 2;

}  // namespace

// Lays the panes out as a classic status bar does: every pane but the
// first keeps its width, the first takes what is left (down to nothing), and
// in a window too narrow for them the panes run off the right edge rather
// than being squeezed. Before the device status value would run off, the
// host name yields its room: it is shown cut short, whole in its tooltip.
class PaneStrip : public QWidget {
 public:
  explicit PaneStrip(QWidget* parent) : QWidget(parent) {}

  void SetHostName(const QString& text) {
    host_name_ = text;
    panes_[size_t{kHostNamePane}]->setToolTip(text);
    ElideHostName();
  }
  const QString& host_name() const { return host_name_; }

  void AddPane(QLabel* pane, int width) {
    panes_.push_back(pane);
    widths_.push_back(width);
  }

  QSize minimumSizeHint() const override { return QSize(0, PaneHeight()); }
  QSize sizeHint() const override { return QSize(FixedWidth(), PaneHeight()); }

 protected:
  void resizeEvent(QResizeEvent* /*event*/) override {
    // How far the device status pane would reach past the right edge.
    int status_end = 0;
    for (size_t i = 1; i <= size_t{kDeviceStatusPane} && i < widths_.size(); ++i) {
      status_end += kPaneGap + widths_[i];
    }
    const int short_by = std::max(0, status_end - width());
    int x = 0;
    for (size_t i = 0; i < panes_.size(); ++i) {
      int w = i == 0 ? std::max(0, width() - FixedWidth()) : widths_[i];
      if (i == size_t{kHostNamePane}) w = std::max(0, w - short_by);
      panes_[i]->setGeometry(x, 0, w, height());
      x += w + kPaneGap;
    }
    ElideHostName();
  }

 private:
  int FixedWidth() const {
    int total = 0;
    for (size_t i = 1; i < widths_.size(); ++i) total += kPaneGap + widths_[i];
    return total;
  }
  int PaneHeight() const { return panes_.empty() ? 0 : panes_.front()->sizeHint().height(); }

  void ElideHostName() {
    if (panes_.size() <= size_t{kHostNamePane}) return;
    QLabel* pane = panes_[size_t{kHostNamePane}];
    const QFontMetrics metrics = pane->fontMetrics();
    const int room = pane->contentsRect().width() - metrics.horizontalAdvance(QLatin1Char('x'));
    pane->setText(metrics.elidedText(host_name_, Qt::ElideRight, std::max(0, room)));
  }

  std::vector<QLabel*> panes_;
  std::vector<int> widths_;
  QString host_name_;
};

StatusPanes::StatusPanes(QStatusBar& bar) {
  auto* strip = new PaneStrip(&bar);
  strip_ = strip;
  for (int i = 0; i < kPaneCount; ++i) {
    auto* label = new QLabel(strip);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);
    const PaneLayout& entry = kPaneLayouts[i];
    int frame = 2 * label->frameWidth() + 2 * label->margin();
    int width = 0;
    if (entry.width > 0) {
      width = TextAreaWidth(*label, entry) + frame;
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
  if (pane == kHostNamePane) {
    strip_->SetHostName(text);
  } else {
    panes_[pane]->setText(text);
  }
  // Shown at once, even while the event in hand holds up painting.
  panes_[pane]->repaint();
}

QString StatusPanes::Text(int pane) const {
  if (pane < 0 || pane >= kPaneCount) return {};
  return pane == kHostNamePane ? strip_->host_name() : panes_[pane]->text();
}

void StatusPanes::ShowPrompt(const QString& prompt) { panes_[0]->setText(prompt); }

void StatusPanes::ShowReady() {
  panes_[0]->setText(ready_text_.isEmpty() ? QString(kReadyText) : ready_text_);
}

void StatusPanes::UpdateIndicators() {
  LockKeys keys = ReadLockKeys().value_or(LockKeys{});
  const bool on[] = {keys.caps, keys.num, keys.scroll};
  for (int i = 0; i < 3; ++i) {
    QLabel* pane = panes_[kFirstIndicator + i];
    QString shown = on[i] ? QString(kPaneLayouts[kFirstIndicator + i].indicator) : QString();
    if (pane->text() != shown) pane->setText(shown);
  }
}

}  // namespace vt
