/*
 * Paints a small badge from the coordinator's live figures and keeps no copy of them. A one-second
 * tick repaints it so that the time estimate stays current, and a 33 ms timer turns the symbol
 * while a record uploads. Coordinator changes reach refresh() through the event queue, and
 * refresh() alone starts and stops the fast timer. Painting, the accessible name and
 * paintedTexts() all take their words from headlineText() and captionText(), and painting and
 * paintedTexts() share the geometry of lines(), so the reported texts match the drawn ones.
 */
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
    // Pixel sizes are whole numbers, so a fraction is cut off: 15.6 would give 15.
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
    // The corners outside the rounded shape stay see-through, and mouse events pass to whatever
    // lies beneath.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    tick_.setInterval(1000);
    // The estimate depends on the time of asking, so it is read again each second even when the
    // coordinator reports no change.
    connect(&tick_, &QTimer::timeout, this, [this] {
        updateAccessibleName();
        update();
    });
    tick_.start();
    // About 30 frames a second; the timer is only set up here and waits for refresh() to start it.
    spin_.setInterval(33);
    connect(&spin_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // The coordinator announces a change before it is made: redraw after it.
    connect(&coordinator_, &StorageUploadCoordinator::changed, this, &DropboxUploadStatusPillView::refresh,
            Qt::QueuedConnection);
    // Picks up an upload that is already running, which would otherwise not turn the symbol until
    // the next change.
    refresh();
}

// Changes the caption and the colours but not the spin timer: the symbol turns for as long as a
// record uploads, whatever this flag says.
void DropboxUploadStatusPillView::setSyncActive(bool active) {
    isSyncActive_ = active;
    updateAccessibleName();
    update();
}

// The namespace is needed because the member's name hides the free function inside the class.
bool DropboxUploadStatusPillView::hasActiveUpload() const { return views::hasActiveUpload(coordinator_); }

// The dashes depend on the argument, not on the isSyncActive_ member.
QString DropboxUploadStatusPillView::pendingCountText(bool isActive) const {
    return isActive ? QString::number(coordinator_.pendingUploadCount()) : QStringLiteral("--");
}

std::optional<QString> DropboxUploadStatusPillView::remainingTimeText(const QDateTime& at) const {
    if (coordinator_.pendingUploadCount() < 1) return std::nullopt;
    const std::optional<double> estimate = selectedEstimatedTimeRemaining(coordinator_, at);
    if (!estimate) return std::nullopt;
    return formatRemainingTime(*estimate);
}

// The angle comes from elapsed time, not from a count of frames, so late timer ticks do not slow
// the turn. At 1250 ms the remainder is 250, which gives 90 degrees.
double DropboxUploadStatusPillView::symbolAngle() const {
    if (!spin_.isActive()) return 0;
    return double(spinClock_.elapsed() % 1000) * 360.0 / 1000.0;
}

void DropboxUploadStatusPillView::refresh() {
    const bool spinning = hasActiveUpload();
    // The clock starts only when the symbol is at rest. Restarting it on each coordinator change
    // would make the symbol jump back to 0 degrees in the middle of a turn.
    if (spinning && !spin_.isActive()) {
        spinClock_.start();
        spin_.start();
    } else if (!spinning) {
        spin_.stop();
    }
    updateAccessibleName();
    update();
}

// Gives screen readers the count and the caption, for example "3 files to upload, uploads off".
void DropboxUploadStatusPillView::updateAccessibleName() {
    const int count = coordinator_.pendingUploadCount();
    setAccessibleName(QStringLiteral("%1 %2, %3")
                          .arg(headlineText(), count == 1 ? QStringLiteral("file to upload") : QStringLiteral("files to upload"),
                               captionText(clock_.wallClockNow())));
}

QString DropboxUploadStatusPillView::headlineText() const { return QString::number(coordinator_.pendingUploadCount()); }

// The order matters: the switched-off text wins even when records wait and an estimate exists.
QString DropboxUploadStatusPillView::captionText(const QDateTime& at) const {
    if (!isSyncActive_) return QStringLiteral("uploads off");
    if (const std::optional<QString> remaining = remainingTimeText(at)) return *remaining + QStringLiteral(" left");
    return QStringLiteral("to upload");
}

namespace {
constexpr double kSymbolSide = 15.6;  // 13-point symbol
constexpr double kSymbolGap = 8;
constexpr double kLineGap = 3;
QFont headlineFont() { return pillFont(16, QFont::DemiBold); }
QFont captionFont() { return pillFont(11, QFont::Medium); }
}  // namespace

// Centres the two rows as one block and each row by its own width. With a headline 20 wide the
// first row takes 15.6 + 8 + 20 = 43.6, starts at (112 - 43.6) / 2 = 34.2, and its text starts at
// 57.8. The symbol's place is not returned; paintEvent() works back to it from the headline box.
DropboxUploadStatusPillView::Lines DropboxUploadStatusPillView::lines(const QString& headline,
                                                                     const QString& caption) const {
    const QFontMetricsF headlineMetrics(headlineFont());
    const QFontMetricsF captionMetrics(captionFont());
    const double firstRowHeight = std::max(kSymbolSide, headlineMetrics.height());
    const double firstRowWidth = kSymbolSide + kSymbolGap + headlineMetrics.horizontalAdvance(headline);
    const double totalHeight = firstRowHeight + kLineGap + captionMetrics.height();
    const double top = (kHeight - totalHeight) / 2;
    const double left = (kWidth - firstRowWidth) / 2;
    const double captionWidth = captionMetrics.horizontalAdvance(caption);
    // The extra pixel in both widths leaves room for rounding in the measured text.
    return {QRectF(left + kSymbolSide + kSymbolGap, top, headlineMetrics.horizontalAdvance(headline) + 1, firstRowHeight),
            QRectF((kWidth - captionWidth) / 2, top + firstRowHeight + kLineGap, captionWidth + 1,
                   captionMetrics.height())};
}

QList<PaintedText> DropboxUploadStatusPillView::paintedTexts() const {
    const QString headline = headlineText();
    const QString caption = captionText(clock_.wallClockNow());
    const Lines at = lines(headline, caption);
    return {{headline, at.headline, headlineFont()}, {caption, at.caption, captionFont()}};
}

void DropboxUploadStatusPillView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset is half the 1.5 pen width, so the border, centred on the path, ends exactly at the
    // widget's edge and is not cut.
    const QRectF frame(0.75, 0.75, kWidth - 1.5, kHeight - 1.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 14, 14);
    painter.fillPath(shape, Qt::black);
    painter.strokePath(shape, QPen(isSyncActive_ ? activeBorderColor_ : uploadcolours::systemGray3, 1.5, Qt::SolidLine,
                                   Qt::FlatCap, Qt::MiterJoin));

    const QString headline = headlineText();
    const QString caption = captionText(clock_.wallClockNow());
    const Lines at = lines(headline, caption);
    const QRectF symbolBox(at.headline.left() - kSymbolGap - kSymbolSide,
                           at.headline.top() + (at.headline.height() - kSymbolSide) / 2, kSymbolSide, kSymbolSide);
    // Moving the origin to the symbol's centre makes it turn in place; restoring afterwards keeps
    // the text below upright.
    painter.save();
    painter.translate(symbolBox.center());
    painter.rotate(symbolAngle());
    painter.translate(-symbolBox.center());
    paintUploadSymbol(painter, QStringLiteral("arrow.triangle.2.circlepath"), symbolBox,
                      isSyncActive_ ? activeBorderColor_ : uploadcolours::secondary);
    painter.restore();

    painter.setFont(headlineFont());
    painter.setPen(Qt::white);
    painter.drawText(at.headline, Qt::AlignLeft | Qt::AlignVCenter, headline);
    painter.setFont(captionFont());
    painter.setPen(uploadcolours::secondary);
    painter.drawText(at.caption, Qt::AlignHCenter | Qt::AlignVCenter, caption);
}

}  // namespace tolvek::views
