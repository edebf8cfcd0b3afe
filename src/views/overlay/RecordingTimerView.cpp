/*
 * Paints the recording badge from a cached image. A new duration drops the measurement and
 * invalidates the old and new areas; the next paint measures once, redraws the image if text,
 * place or pixel ratio changed, and otherwise just copies it. Measurement and image are cached
 * separately, so a repaint with nothing new does neither text layout nor shape drawing.
 */
#include "views/overlay/RecordingTimerView.h"

#include "views/overlay/LiveOverlayText.h"

#include <QPainter>

#include <cmath>

namespace tolvek::views {

const QColor RecordingTimerView::badgeRed = QColor(255, 59, 48);

QString recordingBadgeText(const QString& duration, bool isOSCRecording) {
    return QStringLiteral("%1 %2").arg(isOSCRecording ? QStringLiteral("OSC | REC") : QStringLiteral("REC"), duration);
}

RecordingTimerView::RecordingTimerView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
}

void RecordingTimerView::setDuration(const QString& duration, bool isOSCRecording) {
    if (duration == duration_ && isOSCRecording == isOSCRecording_) return;
    // The old capsule and the new one, with their antialiased edges.
    const QRectF before = badgePlace_.isNull() ? QRectF() : badgePlace_;
    // badgeRect() measures text(), so both fields must be set before the new area is computed.
    duration_ = duration;
    isOSCRecording_ = isOSCRecording;
    measured_ = false;
    const QRectF after = badgeRect();
    update(before.isNull() ? after.toAlignedRect().adjusted(-1, -1, 1, 1)
                           : before.united(after).toAlignedRect().adjusted(-1, -1, 1, 1));
}

QRectF RecordingTimerView::badgeRect() const {
    const QFont font = monoFont(16, QFont::Bold);
    const double w = textWidth(text(), font) + 32;
    const double h = lineHeight(font) + 16;
    // Padding is 16 on each side and 8 above and below. In a view 400 wide, text 100 wide gives a
    // capsule of 132 starting at x 134.
    return QRectF((width() - w) / 2, 20, w, h);
}

void RecordingTimerView::resizeEvent(QResizeEvent* event) {
    // The badge is centred, so its place depends on the view's width.
    measured_ = false;
    QWidget::resizeEvent(event);
}

void RecordingTimerView::paintEvent(QPaintEvent*) {
    // A repaint over a new camera frame shows the same badge: its text and
    // place are measured once per duration and size.
    if (!measured_) {
        shownText_ = text();
        shownPlace_ = badgeRect();
        measured_ = true;
        ++measures_;
    }
    const QRectF badge = shownPlace_;
    const QString& shown = shownText_;
    const double ratio = devicePixelRatioF();
    // The image is placed at a whole logical pixel; the capsule's fraction stays inside it.
    const QPointF origin(std::floor(badge.left()), std::floor(badge.top()));
    if (badge_.isNull() || shown != badgeText_ || badge != badgePlace_ || badge_.devicePixelRatio() != ratio) {
        // One extra unit leaves room for the antialiased edge. A capsule from 134.5 to 265.5 has
        // origin 134, so at ratio 2 the image is 132.5 × 2 = 265 pixels wide.
        const QSize device(static_cast<int>(std::ceil((badge.right() - origin.x() + 1) * ratio)),
                           static_cast<int>(std::ceil((badge.bottom() - origin.y() + 1) * ratio)));
        badge_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
        badge_.setDevicePixelRatio(ratio);
        badge_.fill(Qt::transparent);
        QPainter layer(&badge_);
        layer.setRenderHint(QPainter::Antialiasing);
        // Lets the drawing below use the view's own coordinates.
        layer.translate(-origin);
        fillRounded(layer, badge, badge.height() / 2, badgeRed);
        drawText(layer, shown, monoFont(16, QFont::Bold), Qt::white, badge.topLeft() + QPointF(16, 8), false);
        layer.end();
        badgeText_ = shown;
        badgePlace_ = badge;
        ++badgeDraws_;
    }
    QPainter painter(this);
    painter.drawImage(origin, badge_);
}

}  // namespace tolvek::views
