#include "views/overlay/VideoOverlayView.h"

#include <QMouseEvent>
#include <QPainter>

namespace tolvek::views {

VideoOverlayView::VideoOverlayView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

namespace {

QString drawnKey(const OverlaySprites::Drawn& drawn) {
    QString key = drawn.key;
    key += u'@';
    appendKey(key, QRectF(drawn.rect));
    return key;
}

// Empty when the repaint drew some part without noting it.
QHash<QString, QRect> shownParts(const OverlaySprites& sprites) {
    QHash<QString, QRect> parts;
    if (!sprites.complete()) return parts;
    for (const OverlaySprites::Drawn& drawn : sprites.drawn()) parts.insert(drawnKey(drawn), drawn.rect);
    // A picture without parts is noted as one, so it never reads as "not noted".
    parts.insert(QStringLiteral("picture"), QRect());
    return parts;
}

}  // namespace

void VideoOverlayView::setInputs(LiveOverlayInputs given) {
    // The window passes the inputs on every change of anything it watches
    // (a clock the overlay does not show, a tick of the stopwatch within its
    // second): inputs that draw the same lay out nothing.
    LiveOverlayInputs inputs = asDrawn(std::move(given));
    if (!shown_.isEmpty() && shownSize_ == size() && inputs == inputs_) {
        changed_ = QRegion();
        return;
    }
    inputs_ = std::move(inputs);
    if (shown_.isEmpty() || shownSize_ != size()) {
        shown_.clear();
        changed_ = QRegion(rect());
        layer_.invalidate();
        update();
        return;
    }
    // Lay the new inputs out without drawing and compare the parts.
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    cache_.sprites.setNoteOnly(true);
    ++layouts_;
    paintLiveOverlay(painter, QSizeF(size()), inputs_, &cache_);
    cache_.sprites.setNoteOnly(false);
    painter.end();
    QHash<QString, QRect> next = shownParts(cache_.sprites);
    if (next.isEmpty()) {
        shown_.clear();
        changed_ = QRegion(rect());
        layer_.invalidate();
        update();
        return;
    }
    // Parts that appear or go, each where it is drawn.
    QRegion region;
    for (auto it = next.cbegin(); it != next.cend(); ++it) {
        if (!shown_.contains(it.key())) region += it.value();
    }
    for (auto it = shown_.cbegin(); it != shown_.cend(); ++it) {
        if (!next.contains(it.key())) region += it.value();
    }
    shown_ = std::move(next);
    changed_ = region & rect();
    if (!changed_.isEmpty()) {
        layer_.invalidate(changed_);
        update(changed_);
    }
}

void VideoOverlayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool wasNoted = !shown_.isEmpty() && shownSize_ == size();
    bool drew = false;
    // The overlay is drawn into the layer where it changed; a repaint over a
    // new camera frame copies the layer as it is.
    layer_.paint(painter, *this, QByteArrayLiteral("overlay"), [&](QPainter& layer) {
        areas_ = paintLiveOverlay(layer, QSizeF(size()), inputs_, &cache_);
        drew = true;
    });
    // After a full repaint the noted parts are those just drawn; otherwise
    // the comparison in setInputs() has noted them already.
    if (drew && (!wasNoted || !cache_.sprites.complete())) {
        shown_ = shownParts(cache_.sprites);
        shownSize_ = size();
    }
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
