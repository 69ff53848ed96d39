/*
 * Places visible items left to right in rows, starting a new row when the next item would pass the
 * right edge, and centres each item vertically within its row's height. Arrange does both
 * measuring and placing: with apply false it only returns the height needed, which heightForWidth
 * uses, and setGeometry runs it with apply true to position the items. sizeHint assumes every item
 * fits on one row; minimumSize is the largest single item plus margins.
 */
#include "platform/qt/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace platform {

TFlowLayout::TFlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

TFlowLayout::~TFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* TFlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* TFlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// A rect of height 0 is enough, because Arrange only needs the width to work out where rows wrap.
int TFlowLayout::heightForWidth(int width) const { return Arrange(QRect(0, 0, width, 0), false); }

QSize TFlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize TFlowLayout::sizeHint() const {
  // One row when there is room for it.
  int width = 0, height = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    width += (width > 0 ? hSpacing_ : 0) + s.width();
    height = std::max(height, s.height());
  }
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void TFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  Arrange(rect, true);
}

int TFlowLayout::Arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
  int x = area.x();
  int y = area.y();
  int rowHeight = 0;
  // Items of one row share its height and are centred in it, as in a box layout.
  QList<QPair<QLayoutItem*, QRect>> row;
  const auto flush = [&] {
    if (apply)
      for (auto& [item, r] : row) {
        // An item 20 high in a row 30 high moves down by 5.
        r.moveTop(r.top() + (rowHeight - r.height()) / 2);
        item->setGeometry(r);
      }
    row.clear();
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    QSize s = item->sizeHint().boundedTo(item->maximumSize()).expandedTo(item->minimumSize());
    // An item wider than the area gets the area's width, down to its least width (which minimumSize holds).
    s.setWidth(std::max(std::min(s.width(), area.width()), item->minimumSize().width()));
    // An item starts a new row only when it is not already first in its row, so an item wider than
    // the area still gets a row of its own instead of an endless wrap. For example, with the area
    // at 0..99 and spacing 6, an item 60 wide leaves x at 66, and a next item 50 wide ends at 116,
    // past the edge, so it wraps.
    if (x > area.x() && x + s.width() > area.right() + 1) {
      flush();
      x = area.x();
      y += rowHeight + vSpacing_;
      rowHeight = 0;
    }
    row.append({item, QRect(QPoint(x, y), s)});
    x += s.width() + hSpacing_;
    rowHeight = std::max(rowHeight, s.height());
  }
  flush();
  // The height is counted from the top of rect and includes both margins; for example, a last row
  // at y 40 and 30 high, in a rect at y 0 with no margins, gives 70.
  return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace platform
