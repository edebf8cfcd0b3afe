#include "views/overlay/RecordingTimerView.h"

#include "views/overlay/LiveOverlayText.h"

#include <QPainter>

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
    duration_ = duration;
    isOSCRecording_ = isOSCRecording;
    update();
}

QRectF RecordingTimerView::badgeRect() const {
    const QFont font = monoFont(16, QFont::Bold);
    const double w = textWidth(text(), font) + 32;
    const double h = lineHeight(font) + 16;
    return QRectF((width() - w) / 2, 20, w, h);
}

void RecordingTimerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF badge = badgeRect();
    fillRounded(painter, badge, badge.height() / 2, badgeRed);
    drawText(painter, text(), monoFont(16, QFont::Bold), Qt::white, badge.topLeft() + QPointF(16, 8), false);
}

}  // namespace tolvek::views
