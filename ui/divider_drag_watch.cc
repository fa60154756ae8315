#include "ui/divider_drag_watch.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>

namespace vt {

DividerDragWatch::DividerDragWatch(QHeaderView& header, std::function<void()> on_end_track)
    : QObject(&header),
      header_(header),
      viewport_(header.viewport()),
      on_end_track_(std::move(on_end_track)) {
  viewport_->installEventFilter(this);
}

bool DividerDragWatch::OnDivider(int x) const {
  // The same grip the header uses to start an interactive resize.
  int visual = header_.visualIndexAt(x);
  if (visual < 0) return false;
  int logical = header_.logicalIndex(visual);
  int grip = header_.style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, &header_);
  int start = header_.sectionViewportPosition(logical);
  bool at_left = x < start + grip && visual > 0;
  bool at_right = x > start + header_.sectionSize(logical) - grip;
  return at_left || at_right;
}

bool DividerDragWatch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport_) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      tracking_ =
          mouse->button() == Qt::LeftButton && OnDivider(static_cast<int>(mouse->position().x()));
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (tracking_ && mouse->button() == Qt::LeftButton) {
        // The header sizes its sections while the pointer moves; the release
        // changes nothing more, so the widths are final here.
        tracking_ = false;
        if (on_end_track_) on_end_track_();
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vt
