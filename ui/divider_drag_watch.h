// Tells when the user has finished dragging a column divider of a header:
// a left press on a divider's grip, then its release. Qt reports every step
// of a resize but not its end, and the widths are to be remembered once per
// drag, on release, not at every step.
//
// Lifetime: a child of the header it watches.
#pragma once

#include <QObject>
#include <functional>

class QHeaderView;

namespace vt {

class DividerDragWatch : public QObject {
  Q_OBJECT

 public:
  DividerDragWatch(QHeaderView& header, std::function<void()> on_end_track);

  // True when a press at `x` (viewport coordinates) grabs a divider.
  bool OnDivider(int x) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QHeaderView& header_;
  // Kept apart: events still arrive while the header is being destroyed,
  // when asking the header for its viewport is no longer valid.
  QObject* viewport_;
  std::function<void()> on_end_track_;
  bool tracking_ = false;
};

}  // namespace vt
