/*
 * Hands the items' size hints to arrangeFlow and turns the frames it returns into widget geometry.
 * The layout owns its items from addItem until takeAt hands them back.
 */
#include "views/overlay/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tolvek::views {

FlowLayout::FlowLayout(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    invalidate();
    return items_.takeAt(index);
}

QList<QSizeF> FlowLayout::itemSizes() const {
    QList<QSizeF> sizes;
    for (QLayoutItem* item : items_) sizes.append(QSizeF(item->sizeHint()));
    return sizes;
}

QSize FlowLayout::sizeHint() const {
    const QSizeF size = arrangeFlow(itemSizes(), unspecifiedWidth, spacing_).size;
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

// A minimum at most 10 px wide lets the parent shrink the layout until its items wrap.
QSize FlowLayout::minimumSize() const { return sizeHint().boundedTo(QSize(int(unspecifiedWidth), QWIDGETSIZE_MAX)); }

int FlowLayout::heightForWidth(int width) const {
    return int(std::ceil(arrangeFlow(itemSizes(), width, spacing_).size.height()));
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const FlowArrangement arrangement = arrangeFlow(itemSizes(), rect.width(), spacing_);
    for (qsizetype i = 0; i < items_.size(); ++i) {
        // The frames are relative to the layout's corner, and frame i belongs to item i, so the
        // order of itemSizes must match items_.
        const QRectF frame = arrangement.frames[i].translated(rect.topLeft());
        items_[i]->setGeometry(frame.toRect());
    }
}

}  // namespace tolvek::views
