#include "views/uploads/DropboxUploadStatusPillView.h"

#include "platform/Scheduler.h"
#include "uploads/StorageUploadCoordinator.h"
#include "views/uploads/SelectedUploadManager.h"
#include "views/uploads/UploadColours.h"
#include "views/uploads/UploadSymbols.h"
#include "views/uploads/UploadViewTexts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tolvek::views {
namespace {

QFont pillFont(double size, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(int(size));
    font.setWeight(weight);
    font.setStyleHint(QFont::SansSerif);
    // The sans-serif faces of the system draw digits of one width.
    return font;
}

}  // namespace

DropboxUploadStatusPillView::DropboxUploadStatusPillView(StorageUploadCoordinator& coordinator, const Clock& clock,
                                                         bool isSyncActive, QColor activeBorderColor, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      clock_(clock),
      isSyncActive_(isSyncActive),
      activeBorderColor_(activeBorderColor) {
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    tick_.start();
    spin_.setInterval(33);
    connect(&spin_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // The coordinator announces a change before it is made: redraw after it.
    connect(&coordinator_, &StorageUploadCoordinator::changed, this, &DropboxUploadStatusPillView::refresh,
            Qt::QueuedConnection);
    refresh();
}

void DropboxUploadStatusPillView::setSyncActive(bool active) {
    isSyncActive_ = active;
    update();
}

bool DropboxUploadStatusPillView::hasActiveUpload() const { return views::hasActiveUpload(coordinator_); }

QString DropboxUploadStatusPillView::pendingCountText(bool isActive) const {
    return isActive ? QString::number(coordinator_.pendingUploadCount()) : QStringLiteral("--");
}

std::optional<QString> DropboxUploadStatusPillView::remainingTimeText(const QDateTime& at) const {
    if (coordinator_.pendingUploadCount() < 1) return std::nullopt;
    const std::optional<double> estimate = selectedEstimatedTimeRemaining(coordinator_, at);
    if (!estimate) return std::nullopt;
    return formatRemainingTime(*estimate);
}

double DropboxUploadStatusPillView::symbolAngle() const {
    if (!spin_.isActive()) return 0;
    return double(spinClock_.elapsed() % 1000) * 360.0 / 1000.0;
}

void DropboxUploadStatusPillView::refresh() {
    const bool spinning = hasActiveUpload();
    if (spinning && !spin_.isActive()) {
        spinClock_.start();
        spin_.start();
    } else if (!spinning) {
        spin_.stop();
    }
    update();
}

void DropboxUploadStatusPillView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0.75, 0.75, kWidth - 1.5, kHeight - 1.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 14, 14);
    painter.fillPath(shape, Qt::black);
    painter.strokePath(shape, QPen(isSyncActive_ ? activeBorderColor_ : uploadcolours::systemGray3, 1.5, Qt::SolidLine,
                                   Qt::FlatCap, Qt::MiterJoin));

    const QFont countFont = pillFont(16, QFont::DemiBold);
    const QFont timeFont = pillFont(10, QFont::Medium);
    const QString count = pendingCountText(isSyncActive_);
    const std::optional<QString> remaining = remainingTimeText(clock_.wallClockNow());
    const QFontMetricsF countMetrics(countFont);
    const QFontMetricsF timeMetrics(timeFont);
    const double symbolSide = 15.6;  // 13-point symbol
    const double firstRowHeight = std::max(symbolSide, countMetrics.height());
    const double firstRowWidth = symbolSide + 8 + countMetrics.horizontalAdvance(count);
    const double totalHeight = firstRowHeight + (remaining ? 3 + timeMetrics.height() : 0);
    double y = (kHeight - totalHeight) / 2;
    const double x = (kWidth - firstRowWidth) / 2;

    const QRectF symbolBox(x, y + (firstRowHeight - symbolSide) / 2, symbolSide, symbolSide);
    painter.save();
    painter.translate(symbolBox.center());
    painter.rotate(symbolAngle());
    painter.translate(-symbolBox.center());
    paintUploadSymbol(painter, QStringLiteral("arrow.triangle.2.circlepath"), symbolBox,
                      isSyncActive_ ? activeBorderColor_ : uploadcolours::secondary);
    painter.restore();

    painter.setFont(countFont);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(x + symbolSide + 8, y, countMetrics.horizontalAdvance(count) + 1, firstRowHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, count);
    y += firstRowHeight + 3;
    if (remaining) {
        painter.setFont(timeFont);
        painter.setPen(uploadcolours::secondary);
        painter.drawText(QRectF(0, y, kWidth, timeMetrics.height()), Qt::AlignHCenter | Qt::AlignVCenter, *remaining);
    }
}

}  // namespace tolvek::views
