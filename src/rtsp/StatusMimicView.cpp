/*
 * Paints the panel back to front in one pass: background, header band, marker chips, then the
 * bottom bar, so later parts lie over earlier ones. Both render overloads end in the painter
 * version, which measures text first and sizes or places boxes from the result. The two background
 * images and the font set are built on first use and shared by later calls; the rest comes from
 * the view's fields and the reference time. The colour fields start as invalid QColors, so
 * applyStandardPalette or the caller has to fill them before drawing.
 */
#include "rtsp/StatusMimicView.h"

#include "model/OverlayFonts.h"
#include "overlay/FlowArrangement.h"
#include "overlay/OverlayTextFormat.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initStatusPanelResources() { Q_INIT_RESOURCE(rtsp); }

namespace tolvek::rtsp {
namespace {

// The first call loads both images, whichever is asked for; call_once holds other threads back
// until that is done, and afterwards the images are only read. An image that cannot be loaded
// becomes a plain dark panel, so drawing still works.
const QImage& background(bool lowBattery) {
    static std::once_flag once;
    static QImage standard, low;
    std::call_once(once, [] {
        initStatusPanelResources();
        const auto load = [](const char* path) {
            QImage image(QString::fromLatin1(path));
            if (image.isNull()) {
                image = QImage(StatusMimicView::kWidth, StatusMimicView::kHeight, QImage::Format_ARGB32_Premultiplied);
                image.fill(QColor(8, 12, 16));
            }
            // Aspect fill, centred and cropped, done once.
            const QSize size(StatusMimicView::kWidth, StatusMimicView::kHeight);
            // Expanding makes both sides at least as large as the panel, so only one is cropped. A
            // 1920 x 1080 image becomes 853 x 480, the offset is (106, 0), and the copy keeps x
            // 106 to 746.
            QImage scaled = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            const QPoint offset((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2);
            return scaled.copy(QRect(offset, size)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        };
        standard = load(":/tolvek/rtsp/mimicbg.png");
        low = load(":/tolvek/rtsp/mimicbg-lowbatt.png");
    });
    return lowBattery ? low : standard;
}

struct Fonts {
    QFont header = overlayMonospacedFont(38, QFont::Bold);
    QFont chip = overlayMonospacedFont(24, QFont::Bold);
    QFont letter = overlaySansFont(24, QFont::Bold);
    QFont showNumber = overlayMonospacedFont(36, QFont::Bold);
    QFont percentage = overlayMonospacedFont(36, QFont::Bold);
};

// Built at the first call rather than at program start, because fonts need the QGuiApplication to
// exist. Initialisation of a local static is thread-safe.
const Fonts& fonts() {
    static const Fonts shared;
    return shared;
}

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// A rounded rectangle whose corners ease into the sides (a squircle-like
// curve standing in for continuous corners).
QPainterPath continuousRoundedRect(const QRectF& r, double radius) {
    // Limits the radius to half the shorter side, so a small box never gets corners larger than
    // itself.
    radius = std::min({radius, r.width() / 2, r.height() / 2});
    const double k = radius * 1.28;  // the curve starts a little further along each side
    // The factor 1.28 can push the start of the curve past the middle of a side, and the straight
    // parts would then run backwards. A 38-wide box with radius 19 gives k = 24.3, cut to 19; with
    // radius 8, k = 10.24 stays and 17.5 of straight side remains.
    const double kx = std::min(k, r.width() / 2), ky = std::min(k, r.height() / 2);
    QPainterPath path;
    path.moveTo(r.left() + kx, r.top());
    path.lineTo(r.right() - kx, r.top());
    path.cubicTo(r.right() - kx * 0.35, r.top(), r.right(), r.top() + ky * 0.35, r.right(), r.top() + ky);
    path.lineTo(r.right(), r.bottom() - ky);
    path.cubicTo(r.right(), r.bottom() - ky * 0.35, r.right() - kx * 0.35, r.bottom(), r.right() - kx, r.bottom());
    path.lineTo(r.left() + kx, r.bottom());
    path.cubicTo(r.left() + kx * 0.35, r.bottom(), r.left(), r.bottom() - ky * 0.35, r.left(), r.bottom() - ky);
    path.lineTo(r.left(), r.top() + ky);
    path.cubicTo(r.left(), r.top() + ky * 0.35, r.left() + kx * 0.35, r.top(), r.left() + kx, r.top());
    path.closeSubpath();
    return path;
}

// The height is the font's line height, not that of the glyphs present, so boxes in one font are
// equally tall whatever their text.
QSizeF textSize(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    return QSizeF(metrics.horizontalAdvance(text), metrics.height());
}

// Sized in fixed units around the centre of the square; a larger square would not enlarge the
// symbol.
void drawPadlock(QPainter& painter, const QRectF& square, bool closed, const QColor& color) {
    // A filled padlock about 18 points high: body and shackle.
    const QPointF c = square.center();
    const QRectF body(c.x() - 8, c.y() - 2, 16, 12);
    QPainterPath shape;
    shape.addRoundedRect(body, 2.5, 2.5);
    QPainterPath shackle;
    // The legs are 11 apart. Closed, they stand at -5.5 and +5.5 from the centre, both on the
    // body; open, at -0.5 and +10.5, so the right leg hangs beyond the body's edge at +8 and stops
    // 3 above its top.
    const double left = closed ? c.x() - 5.5 : c.x() - 0.5;
    shackle.moveTo(left, body.top());
    shackle.lineTo(left, body.top() - 4);
    // The arc's centre is 4 above the body, level with the end of the left leg, so the lines join
    // without a step. Angle 180 is the leftmost point, and the negative sweep runs over the top to
    // the right.
    shackle.arcTo(QRectF(left, body.top() - 9.5, 11, 11), 180, -180);
    shackle.lineTo(left + 11, closed ? body.top() : body.top() - 3);
    painter.save();
    painter.setPen(QPen(color, 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shackle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(shape);
    painter.restore();
}

// The battery indicator: a battery symbol filled to the level's step, a bolt
// over it while charging, then the percentage.
void drawBattery(QPainter& painter, int level, bool charging) {
    const Fonts& f = fonts();
    const QString percent = QString::number(level) + u'%';
    const QSizeF percentSize = textSize(f.percentage, percent);
    const QSizeF symbolSize(62, 30);  // battery.* at 36 points, semibold
    // Symbol and percentage share one line height ending at y 472. With text 42 high the symbol
    // starts at 472 - 36 = 436, which puts the centres of both at 451.
    const double height = std::max(percentSize.height(), symbolSize.height());
    const double bottom = 472;
    const QRectF symbol(20, bottom - (height + symbolSize.height()) / 2, symbolSize.width(), symbolSize.height());

    // Charging takes precedence over the level, so a nearly empty battery on charge is green, not
    // red. Otherwise red covers 15 and below.
    QColor color;
    if (charging)
        color = withOpacity(QColor(0, 200, 83), 0.95);
    else if (level > 15)
        color = withOpacity(Qt::white, 0.78);
    else
        color = withOpacity(QColor(255, 59, 48), 0.9);
    // Rounds the level to quarter steps: 11 shows empty, 12 a quarter, 50 a half and 87 full. The
    // exact value appears only in the text.
    const double fraction = level < 12 ? 0 : level <= 36 ? 0.25 : level <= 61 ? 0.5 : level <= 86 ? 0.75 : 1.0;

    painter.save();
    // The inset of 1.5 is half the pen width and keeps the outline inside the symbol. The 53-wide
    // body leaves room for the terminal, which spans 56.5 to 60.5 of the 62.
    const QRectF body(symbol.left() + 1.5, symbol.top() + 1.5, symbol.width() - 9, symbol.height() - 3);
    painter.setPen(QPen(color, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 6, 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(body.right() + 2, body.center().y() - 5, 4, 10), 1.5, 1.5);
    if (fraction > 0)
        painter.drawRoundedRect(
            QRectF(body.left() + 4, body.top() + 4, (body.width() - 8) * fraction, body.height() - 8), 2.5, 2.5);
    if (charging) {
        const QPointF c = body.center();
        QPolygonF bolt;
        bolt << QPointF(c.x() + 2, c.y() - 12) << QPointF(c.x() - 7, c.y() + 2) << QPointF(c.x() - 1, c.y() + 2)
             << QPointF(c.x() - 3, c.y() + 12) << QPointF(c.x() + 7, c.y() - 2) << QPointF(c.x() + 1, c.y() - 2);
        painter.setBrush(Qt::white);
        painter.setPen(QPen(QColor(0, 0, 0, 160), 1));
        painter.drawPolygon(bolt);
    }
    painter.setFont(f.percentage);
    painter.setPen(withOpacity(Qt::white, 0.78));
    const QRectF text(symbol.right() + 8, bottom - height, percentSize.width(), height);
    painter.drawText(text, Qt::AlignCenter, percent);
    painter.restore();
}

}  // namespace

QColor recordingPillRed() { return QColor(255, 59, 48); }

// Without a colour of its own, a marker gets the blue chip if its type is osc and the green one
// for any other type.
MarkerChipColors markerChipColors(const Marker& marker) {
    if (!marker.color) {
        if (marker.type == MarkerType::osc) return {QColor(36, 60, 85), QColor(220, 220, 220)};
        return {QColor(0, 98, 50), QColor(240, 240, 240)};
    }
    const MarkerColor c = *marker.color;
    // Only the colours listed here get dark text; one added to MarkerColor later gets light text
    // unless it is added here too.
    const bool dark = c == MarkerColor::amber || c == MarkerColor::orange || c == MarkerColor::a || c == MarkerColor::o;
    return {c.color(), dark ? QColor(30, 30, 30) : QColor(240, 240, 240)};
}

void StatusMimicView::applyStandardPalette() {
    activeColorBlue = QColor(10, 130, 255);
    activeColorAmber = QColor(183, 128, 6);
    activeColorGreen = QColor(188, 219, 74);
    activeColorPurple = QColor(171, 122, 201);
    stopwatchColor = QColor(199, 139, 7);
    showNumberColor = QColor(200, 200, 200);
    lockInactiveColor = QColor(100, 100, 100);
}

// The row is 5 * 38 + 4 * 18 = 262 wide and starts at x 189, so index 4 begins at 413. Indices 0
// to 3 are the letters and 4 the padlock; the index is not checked.
QRectF StatusMimicView::indicatorSquare(int index) {
    const double rowWidth = 5 * 38 + 4 * 18;
    const double left = (kWidth - rowWidth) / 2;
    return QRectF(left + index * (38 + 18), 470 - 38, 38, 38);
}

double StatusMimicView::uploadsSquareOpacity(double referenceTime) const {
    // The sine is mapped to 0.72 ... 1.0 and repeats about every 1.2 seconds. The pulse multiplies
    // the base value, so with uploads disabled but in progress the square moves between 0.216 and
    // 0.3.
    const double pulse = uploadsInProgress ? 0.72 + 0.28 * (1 + std::sin(5.2 * referenceTime)) / 2 : 1.0;
    return (uploadsEnabled ? 1.0 : 0.3) * pulse;
}

void StatusMimicView::render(QImage& target, double referenceTime) const {
    QPainter painter(&target);
    render(painter, referenceTime);
}

// Draws at the painter's current origin. The outer save and restore return the caller's pen,
// brush, font, hints and clip unchanged.
void StatusMimicView::render(QPainter& painter, double referenceTime) const {
    const Fonts& f = fonts();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setClipRect(QRect(0, 0, kWidth, kHeight));
    painter.drawImage(QPoint(0, 0), background(useLowBatteryBackground));

    // Header band: REC pill on the left, stopwatch on the right, tops at y 24.
    if (isRecording) {
        const QString text = QStringLiteral("REC ") + recordingDuration;
        const QSizeF size = textSize(f.header, text);
        // Padding is 20 at each side and 26 above and below; a corner radius of half the height
        // then gives round ends.
        const QRectF box(24, 24, size.width() + 40, size.height() + 52);
        painter.setPen(Qt::NoPen);
        painter.setBrush(recordingPillRed());
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setFont(f.header);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, text);
    }
    {
        const QString text = formatClock(stopwatchTime);
        const QSizeF size = textSize(f.header, text);
        // The right edge stays at 616, 24 from the panel's edge, so a longer time grows to the
        // left. A stopwatch that is not visible is dimmed to 0.4, not left out.
        const QRectF box(616 - size.width() - 40, 24, size.width() + 40, size.height() + 52);
        painter.setFont(f.header);
        painter.setPen(withOpacity(stopwatchColor, stopwatchVisible ? 1.0 : 0.4));
        painter.drawText(box, Qt::AlignCenter, text);
    }

    // Marker chips, newest first, flowing in x 48 ... 592 from y 150, cut at y 380.
    if (!markers.isEmpty()) {
        // The inner save confines the chip clip to this block. Without the matching restore the
        // bottom bar, which lies below y 380, would be clipped away.
        painter.save();
        const QRectF area(48, 150, 544, kHeight - 250);
        painter.setClipRect(area);
        painter.setFont(f.chip);
        QList<const Marker*> newestFirst;
        QList<QSizeF> chips;
        // No more than three rows of chips at least 30 wide fit the area:
        // the newest 64 are all that can show, and the rest are not measured.
        const qsizetype oldestShown = std::max<qsizetype>(0, markers.size() - 64);
        // Walks back from the newest marker: with 100 markers, indices 99 down to 36. The stored
        // pointers hold because this const method does not change the list.
        for (qsizetype i = markers.size() - 1; i >= oldestShown; --i) {
            const QSizeF size = textSize(f.chip, markers[i].text);
            newestFirst.append(&markers[i]);
            chips.append(QSizeF(size.width() + 24, size.height() + 36));
        }
        // The code relies on frames coming back in the order of the chips, since frame i is paired
        // with newestFirst[i].
        const FlowArrangement flow = arrangeFlow(chips, area.width(), 24);
        for (qsizetype i = 0; i < flow.frames.size(); ++i) {
            const QRectF box = flow.frames[i].translated(area.topLeft());
            // A chip starting above the lower edge is still drawn and cut by the clip. Ending the
            // loop here assumes that later frames are not higher up.
            if (box.top() >= area.bottom()) break;
            const Marker& marker = *newestFirst[i];
            const MarkerChipColors colors = markerChipColors(marker);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colors.fill);
            painter.drawPath(continuousRoundedRect(box, 24 * 0.6));
            painter.setPen(colors.text);
            // Removes the padding added when measuring, 12 at each side and 18 above and below, so
            // the text gets the size it was measured at.
            painter.drawText(box.adjusted(12, 18, -12, -18), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             marker.text);
        }
        painter.restore();
    }

    // Bottom bar.
    if (batteryLevelPercent) drawBattery(painter, std::clamp(*batteryLevelPercent, 0, 100), isBatteryCharging);

    struct Square {
        QString letter;
        QColor color;
        double opacity;
    };
    // The array order sets the position, as the index goes to indicatorSquare. A feature that is
    // off is dimmed to 0.3, not hidden.
    const Square squares[4] = {
        {QStringLiteral("C"), activeColorBlue, recordCleanVideo ? 1.0 : 0.3},
        {QStringLiteral("S"), activeColorAmber, eosCueSnaps ? 1.0 : 0.3},
        {QStringLiteral("U"), activeColorGreen, uploadsSquareOpacity(referenceTime)},
        {QStringLiteral("O"), activeColorPurple, 0.3},
    };
    // Black is only a start value, replaced for each square. The stroke is centred on the box edge
    // and reaches 2 beyond it, so the row ends at y 472, level with the battery text and show
    // number.
    const QPen outlinePen = [] {
        QPen pen(Qt::black, 4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        return pen;
    }();
    painter.setFont(f.letter);
    for (int i = 0; i < 4; ++i) {
        const QRectF box = indicatorSquare(i);
        const QColor color = withOpacity(squares[i].color, squares[i].opacity);
        QPen pen = outlinePen;
        pen.setColor(color);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(box, 8));
        painter.setPen(color);
        painter.drawText(box, Qt::AlignCenter, squares[i].letter);
    }
    {
        const QRectF box = indicatorSquare(4);
        // The locked state shares its amber with the "S" square, so changing that field recolours
        // both.
        const QColor color = isLocalControlLocked ? activeColorAmber : lockInactiveColor;
        QPen pen = outlinePen;
        pen.setColor(color);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(box, 8));
        drawPadlock(painter, box, isLocalControlLocked, color);
    }

    // An empty number draws nothing, not even the "#". The text is anchored at its right edge, x
    // 620, and grows to the left.
    if (!showNumber.isEmpty()) {
        const QString text = u'#' + showNumber;
        const QSizeF size = textSize(f.showNumber, text);
        painter.setFont(f.showNumber);
        painter.setPen(withOpacity(showNumberColor, 0.7));
        painter.drawText(QRectF(620 - size.width(), 472 - size.height(), size.width(), size.height()), Qt::AlignCenter,
                         text);
    }
    painter.restore();
}

}  // namespace tolvek::rtsp
