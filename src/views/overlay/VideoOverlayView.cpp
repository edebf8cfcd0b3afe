#include "views/overlay/VideoOverlayView.h"

#include <QMouseEvent>
#include <QPainter>

namespace tolvek::views {

VideoOverlayView::VideoOverlayView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

void VideoOverlayView::setInputs(LiveOverlayInputs inputs) {
    inputs_ = std::move(inputs);
    update();
}

void VideoOverlayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    areas_ = paintLiveOverlay(painter, QSizeF(size()), inputs_, &cache_);
}

void VideoOverlayView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPointF point = event->position();
    const bool onBlock = (areas_.topLeftBlock && areas_.topLeftBlock->contains(point)) ||
                         (areas_.cueBlock && areas_.cueBlock->contains(point));
    if (!onBlock) {
        event->ignore();
        return;
    }
    event->accept();
    if (showSettings_) showSettings_();
}

}  // namespace tolvek::views
